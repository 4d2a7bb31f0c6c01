#pragma once
// What the listener needs of the machine's serial ports, in its own words. The platform
// backend implements it; tests give it a scripted device.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora {

struct PortInfo {
  std::string name;                         // e.g. "COM7" or "ttyACM0"
  std::optional<std::uint16_t> usb_vendor_id;  // only for USB devices
};

// A read that waits for its first byte as long as it takes: until data, a failure of the
// port or a stop of the ports' waits.
inline constexpr std::chrono::milliseconds kNoReadTimeout = std::chrono::milliseconds::max();

struct ReadResult {
  enum class Kind {
    kData,     // `bytes` bytes were stored (at least one)
    kTimeout,  // nothing arrived within the read time-out, or the ports' waits were stopped
    kEnd,      // the port reported the end of its stream without an error
    kFailure,  // the port failed, e.g. the device was unplugged
  };
  Kind kind = Kind::kTimeout;
  std::size_t bytes = 0;
  std::string error;  // kFailure: "<system message> (os error N)"
};

// An open port. Closing it is destroying it.
class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // Waits up to the port's read time-out for at least one byte, then returns what is there.
  virtual ReadResult read_some(char* buffer, std::size_t max) = 0;
  // True once the device is gone (unplugged, hung up), so that the next read fails. Takes no
  // byte from the port and does not wait.
  virtual bool hung_up() = 0;
  // Writes every byte; the failure's description when that fails.
  virtual std::optional<std::string> write_all(std::string_view bytes) = 0;
  virtual std::optional<std::string> flush() = 0;
  virtual std::optional<std::string> raise_dtr() = 0;
  // Drops whatever the driver still holds in both directions.
  virtual std::optional<std::string> discard_buffers() = 0;
};

struct OpenResult {
  std::unique_ptr<SerialPort> port;  // null on failure
  std::string error;                 // the system message alone, without whitespace around it
};

class SerialPorts {
 public:
  virtual ~SerialPorts() = default;
  // The ports present, or nothing when they cannot be listed.
  virtual std::optional<std::vector<PortInfo>> list() = 0;
  // Opens a port at 115200 baud, 8N1, no flow control, exclusively, with the read time-out
  // (kNoReadTimeout: reads wait for data, a failure or a stop).
  virtual OpenResult open(const std::string& name, std::chrono::milliseconds read_timeout) = 0;

  enum class PauseEnd {
    kElapsed,  // the whole duration passed
    kArrival,  // a serial port may have appeared (only when asked to watch for one)
    kStopped,  // stop_waits() was called
  };
  // The device link's pauses between attempts. With `until_arrival`, a port appearing on the
  // machine ends the pause early, where the platform can tell; it is never late.
  virtual PauseEnd pause(std::chrono::milliseconds duration, bool until_arrival) = 0;

  // Ends the pause and the read under way on any port of these, and makes every later one
  // return at once. Called from another thread to stop the device link.
  virtual void stop_waits() = 0;
};

}  // namespace velmora
