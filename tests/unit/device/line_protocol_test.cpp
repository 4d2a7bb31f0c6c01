/*
 * Checks how single lines from the device are turned into events, and which lines are enough to
 * prove that a macropad is on the port. The cases run as tables of raw bytes and expected results,
 * and each row stands alone, since both functions under test get nothing but the line. The two
 * tables differ on purpose: a line can count as a handshake answer and still give no event.
 */
#include "device/line_protocol.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

// An empty `expected` means that the line is ignored, not that the test has no opinion on it.
struct ClassifyCase {
  std::string line;
  std::optional<DeviceEvent> expected;
};

// Sets the flag from the exact text "DOWN", so "down" and " DOWN" give a key event whose flag is
// false. The comparison has to come before `direction` is moved into the event.
KeyEvent key(std::string layer, std::string key, std::string direction) {
  const bool down = direction == "DOWN";
  return KeyEvent{std::move(layer), std::move(key), std::move(direction), down};
}

TEST(LineProtocol, ClassifiesEachLineKind) {
  // The large layer numbers guard against wrap-around: 4294967296 is 2^32 and would become the
  // valid layer 0 if it were cut to 32 bits. Leading zeros are no overflow, so 00000000008 is
  // still layer 8.
  const std::vector<ClassifyCase> cases = {
      {"PONG", Pong{}},
      {"LAYER:3", LayerChange{3}},
      {"LAYER:+03", LayerChange{3}},
      {"LAYER:9", std::nullopt},
      {"LAYER:-1", std::nullopt},
      {"LAYER: 3", std::nullopt},
      {"EXECUTE:0:4:DOWN", key("0", "4", "DOWN")},
      {"EXECUTE:0:4:UP", key("0", "4", "UP")},
      {"EXECUTE:0:4:down", key("0", "4", "down")},
      {"EXECUTE:0:4", std::nullopt},
      {"EXECUTE:0:4:DOWN:1", std::nullopt},
      {"layer:3", std::nullopt},
      // Framing and normalisation.
      {"PONG\n", Pong{}},
      {"LAYER:2\r\n", LayerChange{2}},
      {"   \r\n", std::nullopt},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {" LAYER:5\n", LayerChange{5}},
      {"\xC2\xA0\xE2\x80\x83LAYER:1\xE3\x80\x80\n", LayerChange{1}},  // NBSP, EM SPACE, ideographic space
      {"\x0B\x0C\xC2\x85PONG\t", Pong{}},                              // VT, FF, NEL
      {"PONG!", std::nullopt},
      {"PONGPONG", std::nullopt},
      {"pong", std::nullopt},
      // Layer numbers.
      {"LAYER:0", LayerChange{0}},
      {"LAYER:8", LayerChange{8}},
      {"LAYER:00000000008", LayerChange{8}},
      {"LAYER:4294967296", std::nullopt},
      {"LAYER:4294967295", std::nullopt},
      {"LAYER:99999999999999999999999", std::nullopt},
      {"LAYER:", std::nullopt},
      {"LAYER:+", std::nullopt},
      {"LAYER:-", std::nullopt},
      {"LAYER:++3", std::nullopt},
      {"LAYER:+-3", std::nullopt},
      {"LAYER:3 ", LayerChange{3}},
      {"LAYER:3 4", std::nullopt},
      {"LAYER:3a", std::nullopt},
      {"LAYER:\xD9\xA3", std::nullopt},  // ARABIC-INDIC DIGIT THREE is not an ASCII digit
      {"LAYER", std::nullopt},
      // Key events: fields are texts, any may be empty, inner whitespace stays.
      {"EXECUTE:1:2:", key("1", "2", "")},
      {"EXECUTE:00:01:DOWN", key("00", "01", "DOWN")},
      {"EXECUTE: 1:2:DOWN", key(" 1", "2", "DOWN")},
      {"EXECUTE:::", key("", "", "")},
      {"EXECUTE:0:4:DOWN \r\n", key("0", "4", "DOWN")},
      {"EXECUTE:0:4: DOWN", key("0", "4", " DOWN")},
      {"EXECUTE:", std::nullopt},
      {"EXECUTE", std::nullopt},
      {"EXECUTE::::", std::nullopt},
      {"execute:0:4:DOWN", std::nullopt},
      {"EXECUTE:\xC3\xA9:\xE2\x98\x83:DOWN", key("\xC3\xA9", "\xE2\x98\x83", "DOWN")},
  };
  for (const ClassifyCase& c : cases) {
    SCOPED_TRACE("line: \"" + c.line + "\"");
    EXPECT_EQ(classify_line(c.line), c.expected);
  }
}

// Only the start of a layer or key line counts here, so LAYER:99 and a bare EXECUTE: are accepted
// although classify_line gives no event for them. The colon is needed: LAYER alone is refused.
TEST(LineProtocol, HandshakeAnswerIsPongOrAnyLayerOrKeyLine) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"PONG\r\n", true},   {" PONG ", true},          {"LAYER:3\n", true},
      {"LAYER:99", true},   {"LAYER:", true},           {"EXECUTE:", true},
      {"EXECUTE:x", true},  {"PING\n", false},         {"pong", false},
      {"", false},          {"PONGS", false},          {"LAYER", false},
      {"garbage\n", false}, {"\xC2\xA0PONG\xC2\xA0", true},
  };
  for (const auto& [line, expected] : cases) {
    SCOPED_TRACE("line: \"" + line + "\"");
    EXPECT_EQ(is_handshake_answer(line), expected);
  }
}

TEST(LineProtocol, HandshakeIsPingAndLineFeed) { EXPECT_EQ(kHandshake, std::string("PING\x0A")); }

}  // namespace
}  // namespace velmora
