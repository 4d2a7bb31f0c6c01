// A pseudo-terminal playing the macropad's side of the serial line. Closing the master is
// unplugging the pad.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace velmora::testing {

// The master side of one pseudo-terminal, non-blocking: a hang-up can make poll() report the
// master readable when a read would still block, and the pad must always notice that it is
// being unplugged.
class PtyMaster {
 public:
  using steady = std::chrono::steady_clock;

  PtyMaster() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      if (master_ >= 0) ::close(master_);
      throw std::runtime_error("cannot open a pseudo-terminal");
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    slave_path_ = ::ptsname(master_);
  }
  ~PtyMaster() { close(); }
  PtyMaster(const PtyMaster&) = delete;
  PtyMaster& operator=(const PtyMaster&) = delete;

  const std::string& slave_path() const { return slave_path_; }
  bool open() const { return master_ >= 0; }

  void close() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // Appends what arrives within `wait` to `received`. While no slave is open the master
  // reports a hang-up; that only means the listener is between a probe and a reopen.
  bool read_some(std::string& received, std::chrono::milliseconds wait) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char buffer[256];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return false;
    }
    received.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  bool write_all(std::string_view bytes, steady::time_point deadline) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(master_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (steady::now() >= deadline) return false;
      pollfd p{master_, POLLOUT, 0};
      ::poll(&p, 1, 20);
    }
    return true;
  }

  // Reads until a PING has come and answers it, with `behind_answer` in the same write.
  bool answer_ping(const std::string& behind_answer, steady::time_point deadline) {
    std::string received;
    while (steady::now() < deadline) {
      if (!read_some(received, std::chrono::milliseconds(20))) continue;
      if (received.find("PING\n") != std::string::npos) return write_all("PONG\n" + behind_answer, deadline);
    }
    return false;
  }

 private:
  int master_ = -1;
  std::string slave_path_;
};

// A pad that answers every PING with PONG on its own thread, and sends what it is asked to.
class AnsweringPad {
 public:
  AnsweringPad() : thread_([this](std::stop_token stop) { serve(stop); }) {}
  ~AnsweringPad() { unplug(); }

  const std::string& slave_path() const { return pty_.slave_path(); }
  int pings() const { return pings_; }

  bool send(std::string_view bytes) {
    std::lock_guard lock(write_mutex_);
    return pty_.open() && pty_.write_all(bytes, PtyMaster::steady::now() + std::chrono::seconds(10));
  }

  void unplug() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
    std::lock_guard lock(write_mutex_);
    pty_.close();
  }

 private:
  void serve(std::stop_token stop) {
    std::string received;
    while (!stop.stop_requested()) {
      if (!pty_.read_some(received, std::chrono::milliseconds(5))) continue;
      for (std::size_t at; (at = received.find("PING\n")) != std::string::npos;) {
        received.erase(0, at + 5);
        ++pings_;
        std::lock_guard lock(write_mutex_);
        (void)pty_.write_all("PONG\n", PtyMaster::steady::now() + std::chrono::seconds(10));
      }
    }
  }

  PtyMaster pty_;
  std::atomic<int> pings_{0};
  std::mutex write_mutex_;
  std::jthread thread_;
};

}  // namespace velmora::testing
