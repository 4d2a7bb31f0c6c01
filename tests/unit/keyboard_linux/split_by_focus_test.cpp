// A Wayland session's two keyboards: a stroke goes where the focus is when it starts, and
// ends there, whatever the focus does in between.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "platform/linux/keyboard_wayland_x11_split.h"
#include "recording_keyboard.h"
#include "stroke_cases.h"

namespace velmora {
namespace {

using testing::RecordingKeyboard;

class SplitByFocus : public ::testing::Test {
 protected:
  SplitByFocus() { reset(); }
  void reset() {
    x11_focused = false;
    auto n = std::make_unique<RecordingKeyboard>(clock);
    auto x = std::make_unique<RecordingKeyboard>(clock);
    native = n.get();
    x11 = x.get();
    keyboard = split_by_focus(std::move(n), std::move(x), [this] { return x11_focused; });
  }
  void text(char32_t c, bool down) {
    if (down) held_text = keyboard->press_character(c);
    else keyboard->release(held_text);
  }
  void named(std::uint16_t vk, bool down) { key({ComboKey::Kind::kNamed, {vk, 0xffe3}, 0}, down); }
  void character(char c, bool down) { key({ComboKey::Kind::kCharacter, {}, c}, down); }
  void key(const ComboKey& k, bool down) {
    if (down) keyboard->press_key(k);
    else keyboard->release_key(k);
  }

  testing::FakeClock clock;
  bool x11_focused = false;
  RecordingKeyboard* native = nullptr;
  RecordingKeyboard* x11 = nullptr;
  std::unique_ptr<Keyboard> keyboard;
  Keyboard::Stroke held_text = 0;
};

// Neither recorder may hold a line of the other's letter, which also shows that a stroke is not
// sent to both.
TEST_F(SplitByFocus, AStrokeGoesWhereTheFocusIsAsItStarts) {
  text(u'a', true);
  text(u'a', false);
  x11_focused = true;
  text(u'b', true);
  text(u'b', false);
  EXPECT_EQ(native->lines(), (std::vector<std::string>{"text down U+0061", "text up U+0061"}));
  EXPECT_EQ(x11->lines(), (std::vector<std::string>{"text down U+0062", "text up U+0062"}));
}

TEST_F(SplitByFocus, AHeldCombinationEndsWhereItStartedWhenTheFocusMoves) {
  struct Case {
    const char* name;
    bool focus_at_press;
  };
  for (const Case& c : {Case{"pressed in an X11 window", true}, Case{"pressed in a native window", false}}) {
    SCOPED_TRACE(c.name);
    reset();
    x11_focused = c.focus_at_press;
    named(0x11, true);
    character('C', true);
    // Both keys are down on one keyboard at this point. If the releases followed the focus, they
    // would reach the other one and leave 0x11 and C held on the first.
    x11_focused = !c.focus_at_press;  // the user clicks another window while holding the pad key
    named(0x11, false);
    character('C', false);
    RecordingKeyboard* pressed = c.focus_at_press ? x11 : native;
    RecordingKeyboard* other = c.focus_at_press ? native : x11;
    // Compares the full order of strokes, so the code found for C at the release must equal the
    // one from the press, 0x143.
    EXPECT_EQ(pressed->lines(), (std::vector<std::string>{"named down 0x11", "char down 0x143", "named up 0x11",
                                                           "char up 0x143"}));
    EXPECT_TRUE(pressed->held().empty());
    EXPECT_TRUE(other->lines().empty());
  }
}

TEST_F(SplitByFocus, BothHalvesOfASurrogatePairGoToOneKeyboard) {
  x11_focused = true;
  text(U'\U0001F389', true);
  x11_focused = false;
  text(U'\U0001F389', false);
  EXPECT_EQ(x11->lines(), (std::vector<std::string>{"text down U+D83C", "text down U+DF89"}));
  EXPECT_TRUE(native->lines().empty());
}

// The router adds nothing of its own: the keyboard with the focus sends exactly what it sends
// alone, and the other nothing.
TEST_F(SplitByFocus, TheFocusedKeyboardSendsEachCaseAsItWouldAlone) {
  for (bool x11_side : {true, false}) {
    for (const testing::StrokeCase& c : testing::stroke_cases()) {
      SCOPED_TRACE(std::string(c.name) + (x11_side ? ", X11 window focused" : ", native window focused"));
      reset();
      x11_focused = x11_side;
      testing::run_strokes(*keyboard, c.steps);
      RecordingKeyboard* focused = x11_side ? x11 : native;
      RecordingKeyboard* other = x11_side ? native : x11;
      EXPECT_EQ(focused->lines(), c.records);
      EXPECT_TRUE(focused->held().empty());
      EXPECT_TRUE(other->lines().empty());
    }
  }
}

TEST_F(SplitByFocus, ReleaseAllLetsGoOnBoth) {
  x11_focused = true;
  named(0x11, true);
  x11_focused = false;
  character('C', true);
  // Each keyboard holds one key now and the focus is on the native side, so letting go only where
  // the focus is would leave 0x11 held on the X11 side.
  keyboard->release_all();
  EXPECT_EQ(x11->release_all_calls(), 1);
  EXPECT_EQ(native->release_all_calls(), 1);
  EXPECT_TRUE(x11->held().empty());
  EXPECT_TRUE(native->held().empty());
}

}  // namespace
}  // namespace velmora
