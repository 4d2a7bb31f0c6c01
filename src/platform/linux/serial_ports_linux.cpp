// Serial ports on Linux: the tty class of sysfs for the listing, termios and poll() for the
// connection, an eventfd that stops every wait, inotify on the device folder for arrivals.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <system_error>
#include <thread>

#include "appdata/app_data.h"
#include "device/serial_ports_factory.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

std::optional<std::uint16_t> read_vendor_id(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text)) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size() || value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The vendor ID of the USB device above a tty: its `device` link leads into the device tree,
// and the first folder upwards with an idVendor file is the USB device (the link itself
// usually points at one of its interfaces).
std::optional<std::uint16_t> usb_vendor_of(const fs::path& tty_entry) {
  std::error_code ec;
  const fs::path link = tty_entry / "device";
  if (!fs::exists(link, ec)) return std::nullopt;
  fs::path dir = fs::canonical(link, ec);
  if (ec) return std::nullopt;
  for (; dir.has_relative_path(); dir = dir.parent_path()) {
    const fs::path id = dir / "idVendor";
    if (fs::is_regular_file(id, ec)) return read_vendor_id(id);
  }
  return std::nullopt;
}

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

Deadline deadline_after(std::chrono::milliseconds timeout) {
  if (timeout == kNoReadTimeout) return std::nullopt;
  return std::chrono::steady_clock::now() + timeout;
}

// poll()'s time-out for a deadline; -1 (no limit) without one.
int milliseconds_until(Deadline deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT32_MAX));
}

// Without a stop descriptor (the system refused one) a wait without limit would never see a
// stop; such waits wake this often instead.
constexpr int kStopCheckWithoutEventFd = 250;

class LinuxSerialPort final : public SerialPort {
 public:
  // stop_fd: readable once the ports' waits are stopped; it outlives the port.
  LinuxSerialPort(int fd, std::chrono::milliseconds timeout, int stop_fd)
      : fd_(fd), timeout_(timeout), stop_fd_(stop_fd) {}
  ~LinuxSerialPort() override {
    // The exclusive flag belongs to the tty, not to our descriptor: left set, it makes every
    // later open (ours included) fail with EBUSY for as long as anyone else holds the port.
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
  }
  LinuxSerialPort(const LinuxSerialPort&) = delete;
  LinuxSerialPort& operator=(const LinuxSerialPort&) = delete;

  ReadResult read_some(char* buffer, std::size_t max) override {
    const Deadline deadline = deadline_after(timeout_);
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      int wait = milliseconds_until(deadline);
      if (stop_fd_ < 0 && (wait < 0 || wait > kStopCheckWithoutEventFd)) wait = kStopCheckWithoutEventFd;
      const int ready = ::poll(p, stop_fd_ >= 0 ? 2 : 1, wait);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return failure(errno);
      }
      // A stop outranks waiting data: the caller is on its way out.
      if (p[1].revents & POLLIN) return ReadResult{ReadResult::Kind::kTimeout, 0, {}};
      if (ready == 0) return ReadResult{ReadResult::Kind::kTimeout, 0, {}};
      if (p[0].revents & POLLNVAL) return failure(EBADF);
      // After a hang-up read() reports the reason (EIO on an unplugged device or a closed
      // pseudo-terminal master); reading first also delivers bytes that came before it.
      const ssize_t n = ::read(fd_, buffer, max);
      if (n > 0) return ReadResult{ReadResult::Kind::kData, static_cast<std::size_t>(n), {}};
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        if (p[0].revents & (POLLHUP | POLLERR)) return failure(EIO);
        continue;
      }
      // Readable but nothing to read is how a vanished device looks; reporting it as an
      // empty read would make the caller spin.
      return failure(n < 0 ? errno : EIO);
    }
  }

  bool hung_up() override {
    pollfd p{fd_, 0, 0};
    // POLLHUP and POLLERR are reported whatever was asked for.
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
  }

  std::optional<std::string> write_all(std::string_view bytes) override {
    const Deadline deadline = deadline_after(write_timeout());
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return os_error_description(errno);
      pollfd p{fd_, POLLOUT, 0};
      const int ready = ::poll(&p, 1, milliseconds_until(deadline));
      if (ready < 0 && errno != EINTR) return os_error_description(errno);
      if (ready == 0) return os_error_description(ETIMEDOUT);
      if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return os_error_description(EIO);
    }
    return std::nullopt;
  }

  // tcdrain() can wait for ever on a wedged device; waiting for the output queue to empty
  // stays within the port's own time-out, and what is still queued then is dropped.
  std::optional<std::string> flush() override {
    const auto deadline = std::chrono::steady_clock::now() + write_timeout();
    for (;;) {
      int queued = 0;
      if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) return os_error_description(errno);
      if (queued <= 0) return std::nullopt;
      if (std::chrono::steady_clock::now() >= deadline) {
        ::tcflush(fd_, TCOFLUSH);
        return os_error_description(ETIMEDOUT);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::optional<std::string> raise_dtr() override {
    int bits = TIOCM_DTR;
    // A pseudo-terminal has no modem lines; that is not a failure worth reporting.
    if (::ioctl(fd_, TIOCMBIS, &bits) != 0 && errno != ENOTTY && errno != EINVAL) {
      return os_error_description(errno);
    }
    return std::nullopt;
  }

  std::optional<std::string> lower_rts() {
    int bits = TIOCM_RTS;
    if (::ioctl(fd_, TIOCMBIC, &bits) != 0 && errno != ENOTTY && errno != EINVAL) {
      return os_error_description(errno);
    }
    return std::nullopt;
  }

  std::optional<std::string> discard_buffers() override {
    if (::tcflush(fd_, TCIOFLUSH) != 0) return os_error_description(errno);
    return std::nullopt;
  }

 private:
  static ReadResult failure(int code) {
    return ReadResult{ReadResult::Kind::kFailure, 0, os_error_description(code)};
  }
  // Writes use the read time-out; a port that reads without one still never waits for ever
  // on a wedged device.
  std::chrono::milliseconds write_timeout() const {
    return timeout_ == kNoReadTimeout ? std::chrono::milliseconds(1000) : timeout_;
  }

  int fd_;
  std::chrono::milliseconds timeout_;
  int stop_fd_;
};

// A port node appearing in the device folder, or its rights changing (udev grants the user
// access a moment after the node appears). Serial ports are named tty*.
constexpr std::uint32_t kArrivalEvents = IN_CREATE | IN_ATTRIB | IN_MOVED_TO;

// After the first sign of a new port, how long further events are gathered so that udev can
// finish with the node (rights, links) before it is opened; the arrival is never later than
// the cap.
constexpr std::chrono::milliseconds kArrivalQuiet{30};
constexpr std::chrono::milliseconds kArrivalSettleCap{120};

bool configure(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return false;
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, B115200) != 0 || ::cfsetospeed(&tio, B115200) != 0) return false;
  return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

class LinuxSerialPorts final : public SerialPorts {
 public:
  LinuxSerialPorts(fs::path sysfs_root, fs::path dev_root)
      : sysfs_root_(std::move(sysfs_root)),
        dev_root_(std::move(dev_root)),
        stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        arrival_fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    // sysfs sends no inotify events for new devices; the node in the device folder does. A
    // folder that cannot be watched leaves the 3 s scan alone to find the pad.
    if (arrival_fd_ >= 0 && ::inotify_add_watch(arrival_fd_, dev_root_.c_str(), kArrivalEvents) < 0) {
      ::close(arrival_fd_);
      arrival_fd_ = -1;
    }
  }
  ~LinuxSerialPorts() override {
    if (stop_fd_ >= 0) ::close(stop_fd_);
    if (arrival_fd_ >= 0) ::close(arrival_fd_);
  }
  LinuxSerialPorts(const LinuxSerialPorts&) = delete;
  LinuxSerialPorts& operator=(const LinuxSerialPorts&) = delete;

  void stop_waits() override {
    if (stop_fd_ >= 0) (void)::eventfd_write(stop_fd_, 1);
    stopped_.store(true);
  }

  PauseEnd pause(std::chrono::milliseconds duration, bool until_arrival) override {
    using time_point = std::chrono::steady_clock::time_point;
    const time_point deadline = std::chrono::steady_clock::now() + duration;
    // Once a port has appeared: the end of the quiet spell awaited, and the latest end.
    std::optional<time_point> settle_until;
    time_point cap{};
    for (;;) {
      if (stopped_.load()) return PauseEnd::kStopped;
      time_point now = std::chrono::steady_clock::now();
      const time_point until = settle_until ? std::min({*settle_until, cap, deadline}) : deadline;
      if (now >= until) return settle_until ? PauseEnd::kArrival : PauseEnd::kElapsed;
      int wait = milliseconds_until(until);
      if (stop_fd_ < 0) wait = std::min(wait, kStopCheckWithoutEventFd);
      const bool watch = until_arrival && arrival_fd_ >= 0;
      pollfd p[2] = {{stop_fd_, POLLIN, 0}, {watch ? arrival_fd_ : -1, POLLIN, 0}};
      const int ready = ::poll(p, 2, wait);
      if (ready < 0 && errno != EINTR) return PauseEnd::kElapsed;
      if (p[0].revents & POLLIN) return PauseEnd::kStopped;
      if (watch && (p[1].revents & POLLIN) && take_arrivals()) {
        now = std::chrono::steady_clock::now();
        if (!settle_until) cap = now + kArrivalSettleCap;
        settle_until = now + kArrivalQuiet;
      }
    }
  }

  std::optional<std::vector<PortInfo>> list() override {
    // Events from before this listing describe ports it already sees.
    if (arrival_fd_ >= 0) (void)take_arrivals();
    std::error_code ec;
    fs::directory_iterator it(sysfs_root_ / "class" / "tty", ec);
    if (ec) return std::nullopt;
    std::vector<PortInfo> ports;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return std::nullopt;
      ports.push_back(PortInfo{it->path().filename().string(), usb_vendor_of(it->path())});
    }
    // Directory order is arbitrary; a fixed order keeps equal-numbered candidates stable.
    std::sort(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) { return a.name < b.name; });
    return ports;
  }

  OpenResult open(const std::string& name, std::chrono::milliseconds read_timeout) override {
    // Names come from the listing, but never let one climb out of the device folder.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
      return OpenResult{nullptr, os_error_message(ENOENT)};
    }
    const fs::path node = dev_root_ / name;
    const int fd = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return OpenResult{nullptr, os_error_message(errno)};
    // An advisory lock, as other serial programs take it, also keeps us off a port that a
    // terminal program already has open: TIOCEXCL only stops the openers after us, and
    // sending the handshake into somebody else's session would disturb an unrelated device.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int code = errno;
      ::close(fd);
      return OpenResult{nullptr, os_error_message(code)};
    }
    auto port = std::make_unique<LinuxSerialPort>(fd, read_timeout, stop_fd_);
    // Exclusive like a Windows COM port: a second opener gets EBUSY.
    if (::ioctl(fd, TIOCEXCL) != 0 || !configure(fd)) return OpenResult{nullptr, os_error_message(errno)};
    // The line settings leave RTS off; the driver raises it on open, so lower it again.
    (void)port->lower_rts();
    return OpenResult{std::move(port), {}};
  }

 private:
  // Reads every queued event; true when one is about a port node.
  bool take_arrivals() {
    bool port = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(arrival_fd_, buffer, sizeof buffer);
      if (n <= 0) return port;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string_view name(event->len ? event->name : "");
        if (event->mask & IN_Q_OVERFLOW) port = true;
        if (name.starts_with("tty")) port = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  fs::path sysfs_root_;
  fs::path dev_root_;
  int stop_fd_;
  int arrival_fd_;
  std::atomic<bool> stopped_{false};
};

}  // namespace

std::unique_ptr<SerialPorts> make_serial_ports(std::filesystem::path sysfs_root, std::filesystem::path dev_root) {
  return std::make_unique<LinuxSerialPorts>(std::move(sysfs_root), std::move(dev_root));
}

}  // namespace velmora
