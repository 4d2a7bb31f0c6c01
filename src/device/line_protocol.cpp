/*
 * Turns one raw line into an event or a yes/no handshake verdict. Both entry points first strip
 * the surrounding white space, then compare case-sensitively from the start of the text.
 * Classification goes on to check the rest, and a malformed layer or key line yields nothing
 * rather than an error. No state is kept between lines.
 */
#include "device/line_protocol.h"

#include <cstdint>

#include "text/decimal.h"
#include "text/unicode.h"

namespace velmora {
namespace {

constexpr std::string_view kPong = "PONG";
constexpr std::string_view kLayerPrefix = "LAYER:";
constexpr std::string_view kExecutePrefix = "EXECUTE:";

std::optional<std::uint32_t> parse_layer_index(std::string_view rest) {
  const std::optional<std::uint32_t> value = text::parse_decimal_u32(rest);
  // A failed parse and a value above 8 end alike: "8" gives layer 8, "9" gives nothing.
  if (!value || *value > 8) return std::nullopt;
  return value;
}

std::optional<DeviceEvent> parse_key_event(std::string_view line) {
  std::string_view fields[4];
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = line.find(':', start);
    const std::string_view field =
        line.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    // Tested before the store, so a fifth field cannot write past the array: "EXECUTE:1:K:UP:" is
    // refused for its empty last field.
    if (count == 4) return std::nullopt;
    fields[count++] = field;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  // Too few fields are refused, but empty ones pass: "EXECUTE:::" gives an empty layer, key and
  // direction.
  if (count != 4) return std::nullopt;
  KeyEvent event;
  event.layer = std::string(fields[1]);
  event.key = std::string(fields[2]);
  event.direction = std::string(fields[3]);
  event.is_down = fields[3] == "DOWN";
  return event;
}

// Lines from the device are ASCII in practice: strip ASCII white space here and leave the
// Unicode rule to the library only when a non-ASCII byte is at either end. The result is the
// same, since every other White_Space character is non-ASCII.
std::string_view normalise(std::string_view line) {
  const auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!line.empty() && ascii_space(line.front())) line.remove_prefix(1);
  while (!line.empty() && ascii_space(line.back())) line.remove_suffix(1);
  if (line.empty() || (static_cast<unsigned char>(line.front()) < 0x80 &&
                       static_cast<unsigned char>(line.back()) < 0x80)) {
    return line;
  }
  return text::trim_white_space(line);
}

}  // namespace

std::optional<DeviceEvent> classify_line(std::string_view line) {
  const std::string_view text = normalise(line);
  if (text.empty()) return std::nullopt;
  if (text == kPong) return Pong{};
  if (text.starts_with(kLayerPrefix)) {
    if (auto index = parse_layer_index(text.substr(kLayerPrefix.size()))) {
      return LayerChange{*index};
    }
    return std::nullopt;
  }
  if (text.starts_with(kExecutePrefix)) return parse_key_event(text);
  return std::nullopt;
}

// Looser than classification: "LAYER:99" proves the device here although it yields no event.
bool is_handshake_answer(std::string_view line) {
  const std::string_view text = normalise(line);
  return text == kPong || text.starts_with(kExecutePrefix) || text.starts_with(kLayerPrefix);
}

}  // namespace velmora
