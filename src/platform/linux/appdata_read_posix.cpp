#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "appdata/app_data.h"
#include "appdata/file_read.h"
#include "platform/linux/unique_fd.h"

namespace velmora {
namespace {

Failure kind_failure(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return fail(os_error_description(EISDIR));
  return fail("not a regular file");
}

Failure size_failure(std::size_t max_bytes) {
  return fail("larger than " + std::to_string(max_bytes) + " bytes");
}

}  // namespace

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Looked at before opening too: opening some devices has effects of its own (a serial port
  // raises its control lines).
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(os_error_description(errno));
  if (!S_ISREG(st.st_mode)) return kind_failure(st);

  // Without blocking, in case a FIFO took the file's place since: the open returns at once
  // and the check on the descriptor refuses it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error_description(errno));
  if (::fstat(fd.get(), &st) != 0) return fail(os_error_description(errno));
  if (!S_ISREG(st.st_mode)) return kind_failure(st);
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    return size_failure(max_bytes);
  }

  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_description(errno));
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (text.size() + static_cast<std::size_t>(n) > max_bytes) return size_failure(max_bytes);
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace velmora
