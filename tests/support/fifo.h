#pragma once
// FIFOs standing where a file is expected. A reader that opens one and waits would hang the
// test for ever; the helper turns that fault into a failure instead.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

namespace velmora::testing {

inline void make_fifo(const std::filesystem::path& path) { ::mkfifo(path.c_str(), 0600); }

// Runs `call` on a thread of its own; true when it returned within the deadline. When it did
// not, the FIFO gets a writer that leaves at once, which ends any blocked open or read.
template <typename F>
bool returns_without_blocking(const std::filesystem::path& fifo, F call) {
  auto done = std::async(std::launch::async, call);
  if (done.wait_for(std::chrono::seconds(15)) == std::future_status::ready) return true;
  for (;;) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    if (done.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) return false;
  }
}

}  // namespace velmora::testing
