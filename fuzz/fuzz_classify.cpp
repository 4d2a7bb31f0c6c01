// Arbitrary device bytes through the line reader and the classifier: no crash, no unbounded
// line, and the classification's promises hold for every line.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "device/line_protocol.h"
#include "device/serial_line_reader.h"

namespace {

using namespace velmora;

void check(bool condition) {
  if (!condition) std::abort();
}

// The promise runs one way: a line that yields an event must also count as a handshake answer, but
// a line without an event is not checked further.
void check_line(std::string_view line) {
  const std::optional<DeviceEvent> event = classify_line(line);
  if (!event) return;
  check(is_handshake_answer(line));
  if (const auto* layer = std::get_if<LayerChange>(&*event)) check(layer->index <= 8);
  if (const auto* key = std::get_if<KeyEvent>(&*event)) {
    check(key->layer.find(':') == std::string::npos && key->key.find(':') == std::string::npos &&
          key->direction.find(':') == std::string::npos);
    check(key->is_down == (key->direction == "DOWN"));
  }
}

// Delivers the input in chunks whose sizes come from the input itself, with time-outs between.
class ChunkedPort final : public SerialPort {
 public:
  explicit ChunkedPort(std::string_view data) : data_(data) {}
  ReadResult read_some(char* buffer, std::size_t max) override {
    if (data_.empty()) return {ReadResult::Kind::kEnd, 0, {}};
    // The size lies between 1 and 8992, so a data read always has something to ask for: byte 0
    // gives 1, byte 255 gives 9435 % 9000 + 1 = 436. The unsigned cast keeps bytes from 0x80 up
    // from turning negative.
    const std::size_t want = 1 + static_cast<unsigned char>(data_.front()) * 37 % 9000;
    // A time-out consumes nothing, so the same front byte would ask for another one forever; the
    // flag allows one before each chunk. Byte 3 gives 112, a multiple of 7: first a time-out, then
    // up to 112 bytes.
    if (want % 7 == 0 && !timed_out_) {
      timed_out_ = true;
      return {ReadResult::Kind::kTimeout, 0, {}};
    }
    timed_out_ = false;
    const std::size_t n = std::min({want, max, data_.size()});
    std::memcpy(buffer, data_.data(), n);
    data_.remove_prefix(n);
    return {ReadResult::Kind::kData, n, {}};
  }
  bool hung_up() override { return false; }
  std::optional<std::string> write_all(std::string_view) override { return std::nullopt; }
  std::optional<std::string> flush() override { return std::nullopt; }
  std::optional<std::string> raise_dtr() override { return std::nullopt; }
  std::optional<std::string> discard_buffers() override { return std::nullopt; }

 private:
  // A view into the fuzzer's buffer, shortened from the front as chunks go out; the buffer must
  // outlive the port.
  std::string_view data_;
  bool timed_out_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The raw input is also classified whole, so line breaks and invalid UTF-8 reach the classifier
  // without passing through the reader.
  check_line(bytes);

  ChunkedPort port(bytes);
  SerialLineReader reader(port);
  for (;;) {
    // Only the end of the port's data stops the loop; a time-out matches none of the branches and
    // simply leads to the next read.
    const LineRead read = reader.read_line();
    if (read.kind == LineRead::Kind::kEnd) break;
    if (read.kind == LineRead::Kind::kFailure) continue;  // invalid UTF-8 ends one line only here
    if (read.kind == LineRead::Kind::kLine) {
      check(read.line.size() <= kMaxLineBytes);
      check_line(read.line);
    }
  }
  return 0;
}
