#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <mutex>

#include "appdata/app_data.h"

namespace velmora {
namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

enum class Lock { kTaken, kBusy, kUnsupported };

// flock() has no time-out of its own; the lock is only ever held for one short append, so a
// few quick retries cover every ordinary wait, and a holder that keeps it longer is not
// waited for.
Lock take_lock(int fd, std::chrono::steady_clock::time_point deadline) {
  auto nap = std::chrono::microseconds(50);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Lock::kTaken;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Lock::kUnsupported;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Lock::kBusy;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(nap, deadline - now));
    nap = std::min<std::chrono::microseconds>(nap * 2, std::chrono::microseconds(1000));
  }
}

// Writers of this process queue here rather than on the file lock: each holds it for one
// short append, so none of our own lines is dropped for another of our threads, and only a
// lock kept by another process is given up on.
std::mutex& process_writers() {
  static std::mutex writers;
  return writers;
}

}  // namespace

void append_line_bounded(const std::filesystem::path& file, const std::filesystem::path& old_file,
                         std::string_view line, std::uintmax_t limit, std::chrono::milliseconds lock_wait) {
  const std::lock_guard<std::mutex> ours(process_writers());
  const auto deadline = std::chrono::steady_clock::now() + lock_wait;
  // Every writer, in this process or another, takes the file's lock for the size check, the
  // rename and the append together, so no two of them rotate at once and no line is split.
  // The lock belongs to the file it was taken on: a writer that waited while another renamed
  // that file away finds the name leading elsewhere and starts again on the new file.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    const Lock lock = take_lock(fd, deadline);
    if (lock == Lock::kBusy) {
      ::close(fd);
      return;
    }
    // A file system without locks still gets its lines, only without rotation.
    const bool locked = lock == Lock::kTaken;
    struct stat held {}, named {};
    if (::fstat(fd, &held) != 0) {
      ::close(fd);
      return;
    }
    if (locked && (::stat(file.c_str(), &named) != 0 || named.st_dev != held.st_dev ||
                   named.st_ino != held.st_ino)) {
      ::close(fd);
      continue;
    }
    const auto size = static_cast<std::uintmax_t>(held.st_size);
    // A line longer than the limit still goes whole into a file of its own.
    if (locked && size > 0 && size + line.size() > limit &&
        ::rename(file.c_str(), old_file.c_str()) == 0) {
      ::close(fd);
      continue;
    }
    (void)write_all(fd, line);
    ::close(fd);
    return;
  }
}

}  // namespace velmora
