// Serial ports on Linux: the tty class of sysfs for the listing, termios and poll() for the
// connection.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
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

int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

class LinuxSerialPort final : public SerialPort {
 public:
  LinuxSerialPort(int fd, std::chrono::milliseconds timeout) : fd_(fd), timeout_(timeout) {}
  ~LinuxSerialPort() override {
    // The exclusive flag belongs to the tty, not to our descriptor: left set, it makes every
    // later open (ours included) fail with EBUSY for as long as anyone else holds the port.
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
  }
  LinuxSerialPort(const LinuxSerialPort&) = delete;
  LinuxSerialPort& operator=(const LinuxSerialPort&) = delete;

  ReadResult read_some(char* buffer, std::size_t max) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, milliseconds_until(deadline));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return failure(errno);
      }
      if (ready == 0) return ReadResult{ReadResult::Kind::kTimeout, 0, {}};
      if (p.revents & POLLNVAL) return failure(EBADF);
      // After a hang-up read() reports the reason (EIO on an unplugged device or a closed
      // pseudo-terminal master); reading first also delivers bytes that came before it.
      const ssize_t n = ::read(fd_, buffer, max);
      if (n > 0) return ReadResult{ReadResult::Kind::kData, static_cast<std::size_t>(n), {}};
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        if (p.revents & (POLLHUP | POLLERR)) return failure(EIO);
        continue;
      }
      // Readable but nothing to read is how a vanished device looks; reporting it as an
      // empty read would make the caller spin.
      return failure(n < 0 ? errno : EIO);
    }
  }

  std::optional<std::string> write_all(std::string_view bytes) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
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
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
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

  int fd_;
  std::chrono::milliseconds timeout_;
};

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
      : sysfs_root_(std::move(sysfs_root)), dev_root_(std::move(dev_root)) {}

  std::optional<std::vector<PortInfo>> list() override {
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
    auto port = std::make_unique<LinuxSerialPort>(fd, read_timeout);
    // Exclusive like a Windows COM port: a second opener gets EBUSY.
    if (::ioctl(fd, TIOCEXCL) != 0 || !configure(fd)) return OpenResult{nullptr, os_error_message(errno)};
    // The line settings leave RTS off; the driver raises it on open, so lower it again.
    (void)port->lower_rts();
    return OpenResult{std::move(port), {}};
  }

 private:
  fs::path sysfs_root_;
  fs::path dev_root_;
};

}  // namespace

std::unique_ptr<SerialPorts> make_serial_ports(std::filesystem::path sysfs_root, std::filesystem::path dev_root) {
  return std::make_unique<LinuxSerialPorts>(std::move(sysfs_root), std::move(dev_root));
}

}  // namespace velmora
