// The copy is made by hand: libstdc++'s copy_file takes the short count that sendfile gives on
// a full disk as a cue to go on through a stream, and then reports any failure as EIO.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "appdata/app_data.h"
#include "appdata/file_copy.h"
#include "platform/linux/unique_fd.h"

namespace velmora {
namespace {

int copy_bytes(int in, int out) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += put;
    }
  }
}

}  // namespace

Result<NewCopy> copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) return fail(os_error_description(errno));
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return fail(os_error_description(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  ::fcntl(in.get(), F_SETFL, 0);
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) {
    if (errno == EEXIST) return NewCopy::kTargetExists;
    return fail(os_error_description(errno));
  }
  int error = copy_bytes(in.get(), out.get());
  if (error == 0 && ::fsync(out.get()) != 0) error = errno;
  if (out.close() != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(to.c_str());
    return fail(os_error_description(error));
  }
  return NewCopy::kMade;
}

}  // namespace velmora
