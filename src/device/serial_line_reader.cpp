/*
 * Assembles lines from a fixed buffer, refilled by port reads, and a pending string that outlives
 * the calls. A call first drains the buffer into the pending string up to a line feed, and reads
 * the port only when that completes no line. The buffer is empty by then, so the read may
 * overwrite it from the start.
 */
#include "device/serial_line_reader.h"

#include <algorithm>
#include <cstring>

#include "text/unicode.h"

namespace velmora {

SerialLineReader::SerialLineReader(SerialPort& port, std::string_view already_read) : port_(port) {
  end_ = std::min(already_read.size(), buffer_.size());
  std::copy_n(already_read.data(), end_, buffer_.data());
}

std::string SerialLineReader::take_complete_lines() {
  // Bytes stay buffered only behind a line just returned, so they begin a line; a line
  // under way (pending_) has already emptied the buffer.
  const std::string_view buffered(buffer_.data() + begin_, end_ - begin_);
  // Cuts after the last line feed: "LAYER:2\nEXE" returns the first line and loses "EXE".
  const std::size_t last_lf = buffered.rfind('\n');
  std::string lines(last_lf == std::string_view::npos ? std::string_view() : buffered.substr(0, last_lf + 1));
  begin_ = end_ = 0;
  pending_.clear();
  dropping_ = false;
  return lines;
}

bool SerialLineReader::take_buffered() {
  const char* start = buffer_.data() + begin_;
  const std::size_t available = end_ - begin_;
  const void* lf = std::memchr(start, '\n', available);
  const std::size_t count = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1 : available;
  begin_ += count;
  if (!dropping_) {
    if (pending_.size() + count > kMaxLineBytes) {
      dropping_ = true;
      pending_.clear();
      pending_.shrink_to_fit();
    } else {
      pending_.append(start, count);
    }
  }
  // The line feed that ends a dropped line completes nothing; false lets the caller go on with the
  // bytes behind it.
  if (lf && dropping_) {
    dropping_ = false;
    return false;
  }
  return lf != nullptr;
}

LineRead SerialLineReader::read_line() {
  LineRead result;
  auto finish_line = [&]() {
    result.line = std::move(pending_);
    pending_.clear();
    // Checked on the whole line, since one read can end in the middle of a multi-byte character.
    if (!text::is_valid_utf8(result.line)) {
      result.kind = LineRead::Kind::kFailure;
      result.error = std::string(kInvalidUtf8Error);
      result.line.clear();
    } else {
      result.kind = LineRead::Kind::kLine;
    }
    return result;
  };
  for (bool read_once = false;; read_once = true) {
    while (begin_ < end_) {
      if (take_buffered()) return finish_line();
    }
    begin_ = end_ = 0;
    // The second pass only drains what the single read brought, so a partial line returns here
    // instead of reading again.
    if (read_once) {
      result.kind = LineRead::Kind::kIncomplete;
      return result;
    }
    const ReadResult read = port_.read_some(buffer_.data(), buffer_.size());
    switch (read.kind) {
      case ReadResult::Kind::kData:
        end_ = read.bytes;
        break;
      case ReadResult::Kind::kTimeout:
        result.kind = LineRead::Kind::kTimeout;
        return result;
      case ReadResult::Kind::kEnd:
        // The stream ended inside a line: hand over what there is, as a line without its end.
        dropping_ = false;
        if (!pending_.empty()) return finish_line();
        result.kind = LineRead::Kind::kEnd;
        return result;
      case ReadResult::Kind::kFailure:
        result.kind = LineRead::Kind::kFailure;
        result.error = read.error;
        return result;
    }
  }
}

}  // namespace velmora
