#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace

void append_line_bounded(const std::filesystem::path& file, const std::filesystem::path& old_file,
                         std::string_view line, std::uintmax_t limit) {
  // Every writer, in this process or another, takes the file's lock for the size check, the
  // rename and the append together, so no two of them rotate at once and no line is split.
  // The lock belongs to the file it was taken on: a writer that waited while another renamed
  // that file away finds the name leading elsewhere and starts again on the new file.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    const bool locked = ::flock(fd, LOCK_EX) == 0;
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
