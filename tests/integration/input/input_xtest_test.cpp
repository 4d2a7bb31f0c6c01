// Types through the real XTest keyboard into a window of its own and checks what arrives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stroke_cases.h"
#include "x_recorder.h"

namespace velmora {
namespace {

using nlohmann::json;
using testing::Received;
using testing::Receiver;
using testing::to_u32;

// Sends planned strokes, texts and key combinations through the real keyboard and compares them
// with the events a focused window records. The inherited rig supplies the keyboard, the executor
// and the recording window, fresh for each test. Events are recorded on the receiver's own thread,
// so a test polls until enough have arrived before it compares. Keys held and Caps Lock belong to
// the X server and outlast a test, so the tests wait until no key is down.
class InputXTest : public ::testing::Test, protected testing::TypingRig {
 protected:
  void SetUp() override {
    ASSERT_TRUE(receiver.ok()) << "needs an X display";
  }
  // The wait counts code points, not UTF-8 bytes: the emoji is four bytes but one character. Its
  // result is ignored because a text that stays short after the timeout fails the caller's
  // comparison anyway.
  std::u32string type(const std::string& text) {
    receiver.clear();
    EXPECT_TRUE(executor.execute(TypeText{text}, true).ok());
    const std::u32string expected = to_u32(text);
    receiver.wait_for([&] { return receiver.typed().size() >= expected.size(); });
    return receiver.typed();
  }
};

// The typing plan's table as an X window receives it from the real XTest keyboard.
TEST_F(InputXTest, EachStrokeCaseArrivesAsItsKeyEvents) {
  for (const testing::StrokeCase& c : testing::stroke_cases()) {
    SCOPED_TRACE(c.name);
    receiver.clear();
    testing::run_strokes(*keyboard, c.steps);
    std::vector<std::string> received;
    // Both conditions are needed: the count comes from the recorded events, while the held keys
    // are asked of the server itself.
    receiver.wait_for([&] { return receiver.events().size() >= c.x_events.size() && !receiver.any_key_down(); });
    // Time for an event that should not come.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const Received& r : receiver.events()) {
      const char* name = XKeysymToString(r.keysym);
      // XKeysymToString answers null for a keysym without a name, which must not reach the string
      // concatenation.
      received.push_back(std::string(r.press ? "+" : "-") + (name != nullptr ? name : "NoSymbol"));
    }
    EXPECT_EQ(received, c.x_events);
  }
  EXPECT_TRUE(warnings.empty());
}

TEST_F(InputXTest, TextArrivesAsItsCharacters) {
  // The "mixed" literal is split before B because B is a hex digit and would be read as part of
  // the \x80 escape.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"ASCII with capitals", "Hi"},
      {"letter missing from the layout", "\xC5\xB5"},          // ŵ
      {"Latin-1 missing from the layout", "caf\xC3\xA9"},      // café
      {"emoji beyond the BMP", "\xF0\x9F\x98\x80"},            // U+1F600
      {"mixed", "a\xC5\xB5\xF0\x9F\x98\x80" "B!"},
      // More distinct missing characters than the spare keycodes hold at once.
      {"many missing characters",
       "\xCE\xB1\xCE\xB2\xCE\xB3\xCE\xB4\xCE\xB5\xCE\xB6\xCE\xB7\xCE\xB8\xCE\xB9\xCE\xBA"
       "\xCE\xBB\xCE\xBC\xCE\xBD\xCE\xBE\xCE\xBF\xCF\x80\xCF\x81\xCF\x83\xCF\x84\xCF\x85"
       "\xD0\xB0\xD0\xB1\xD0\xB2\xD0\xB3\xD0\xB4\xD0\xB5\xD0\xB6\xD0\xB7\xD0\xB8\xD0\xB9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(type(c.text) == to_u32(c.text));
    // The text is complete at its last key press, so releases may still be on their way here.
    EXPECT_TRUE(receiver.wait_for([&] { return !receiver.any_key_down(); }));
  }
  EXPECT_TRUE(warnings.empty());
}

TEST_F(InputXTest, TextArrivesUnchangedWhileCapsLockIsOn) {
  receiver.tap(0xffe5);  // Caps_Lock
  ASSERT_TRUE(receiver.caps_lock_on());
  const std::string text = "Hi there \xC5\xB5";
  // With the lock in effect a plain i would arrive as I, so equality shows that typing got round
  // the lock.
  const std::u32string typed = type(text);
  EXPECT_TRUE(typed == to_u32(text));
  EXPECT_TRUE(receiver.wait_for([&] { return !receiver.any_key_down(); }));
  EXPECT_TRUE(receiver.caps_lock_on()) << "the user's Caps Lock is restored";
  // The lock would outlive this test's window and keyboard, so a second tap turns it off again for
  // the tests that follow.
  receiver.tap(0xffe5);
}

TEST_F(InputXTest, ControlAndCArriveAsControlHeldWithC) {
  const PressKeys keys{{"LEFT_CONTROL", "C"}};
  EXPECT_TRUE(executor.execute(keys, true).ok());
  ASSERT_TRUE(receiver.wait_for([&] { return receiver.events().size() >= 2; }));
  EXPECT_TRUE(receiver.any_key_down());
  EXPECT_TRUE(executor.execute(keys, false).ok());
  ASSERT_TRUE(receiver.wait_for([&] { return receiver.events().size() >= 4; }));
  const std::vector<Received> events = receiver.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_TRUE(events[0].press);
  EXPECT_EQ(events[0].unshifted, 0xffe3u);  // Control_L
  EXPECT_TRUE(events[1].press);
  EXPECT_EQ(events[1].unshifted, static_cast<KeySym>('c'));
  // An X event's state holds the modifiers from just before it, so Control shows on C's press, not
  // on its own. No Shift may show, although the key is named with a capital C.
  EXPECT_TRUE(events[1].state & ControlMask);
  EXPECT_FALSE(events[1].state & ShiftMask);
  // The release follows the order of pressing: Control goes up first, then C.
  EXPECT_FALSE(events[2].press);
  EXPECT_EQ(events[2].unshifted, 0xffe3u);
  EXPECT_FALSE(events[3].press);
  EXPECT_EQ(events[3].unshifted, static_cast<KeySym>('c'));
  EXPECT_TRUE(receiver.wait_for([&] { return !receiver.any_key_down(); }));
}

TEST_F(InputXTest, EveryNamedKeyIsPressedAndReleased) {
  for (const ComboKeyRow& row : combo_key_table()) {
    SCOPED_TRACE(std::string(row.names[0]));
    receiver.clear();
    const PressKeys keys{{std::string(row.names[0])}};
    EXPECT_TRUE(executor.execute(keys, true).ok());
    EXPECT_TRUE(executor.execute(keys, false).ok());
    ASSERT_TRUE(receiver.wait_for([&] { return receiver.events().size() >= 2; }));
    const std::vector<Received> events = receiver.events();
    // Level one of the first group is compared, so modifiers cannot alter the result. Only the
    // first name of a row is pressed.
    EXPECT_EQ(events[0].unshifted, row.code.x_keysym);
    EXPECT_TRUE(receiver.wait_for([&] { return !receiver.any_key_down(); }));
  }
}

}  // namespace
}  // namespace velmora
