#pragma once
// Splits what a serial port delivers into lines ended by a line feed.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "device/serial_port.h"

namespace velmora {

// The longest line kept, line feed included. A device that never ends its line would
// otherwise grow the buffer until memory runs out; a longer line is dropped up to its
// line feed and reading goes on with the next one.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

inline constexpr std::string_view kInvalidUtf8Error = "stream did not contain valid UTF-8";

struct LineRead {
  enum class Kind {
    kLine,     // `line` holds one line (with its line feed, unless the stream ended first)
    kTimeout,     // nothing arrived within one read time-out
    kIncomplete,  // bytes arrived but the line is not complete yet
    kEnd,      // the stream ended and no bytes were pending
    kFailure,  // the port failed, or the line was not valid UTF-8
  };
  Kind kind = Kind::kTimeout;
  std::string line;
  std::string error;
};

class SerialLineReader {
 public:
  explicit SerialLineReader(SerialPort& port) : port_(port) {}
  // Starts with bytes that another reader took from the same device (at most one buffer's
  // worth), returned as lines before the port is read.
  SerialLineReader(SerialPort& port, std::string_view already_read);
  SerialLineReader(const SerialLineReader&) = delete;
  SerialLineReader& operator=(const SerialLineReader&) = delete;

  // Returns a buffered line, or else reads the port once. Bytes of a line that is still
  // incomplete are kept for the next call, so a pause inside a line does not cut it in two,
  // and a caller with a deadline gets control back after every read of the port.
  LineRead read_line();

  // Removes and returns the complete lines read from the port but not yet returned. A
  // trailing partial line is dropped: once the port is closed its rest may be lost with the
  // driver's buffer, and joining it to later bytes could make a different line.
  std::string take_complete_lines();

 private:
  // Moves buffered bytes up to and including the next line feed into the pending line;
  // true when a line feed was found.
  bool take_buffered();

  SerialPort& port_;
  std::array<char, 8192> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::string pending_;
  bool dropping_ = false;  // inside an overlong line, until its line feed
};

}  // namespace velmora
