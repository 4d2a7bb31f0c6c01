#pragma once
// One owner for a file descriptor: closed when it goes out of scope.
#include <unistd.h>

namespace velmora {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor on to a new owner.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // For a caller that must see the close fail: some file systems report there a write that
  // did not fit.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

}  // namespace velmora
