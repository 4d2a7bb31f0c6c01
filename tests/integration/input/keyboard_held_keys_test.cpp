// Keys the program holds: one press however long the hold, nothing left down when the
// keyboard lets go or ends, and the user's keymap and auto-repeat as they were.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "actions/action_executor.h"
#include "temp_dir.h"
#include "x_recorder.h"

namespace velmora {
namespace {

using nlohmann::json;
using testing::Receiver;
using testing::to_u32;
using namespace std::chrono_literals;

// Holds key combinations through an ActionExecutor on the system keyboard and compares what a
// focused window receives, and what the X server reports, with what was asked. The keyboard is
// built by make_keyboard, not in SetUp, so a test can first load a layout and note the settings it
// must find again. The receiver's event log is shared by the checks, so it is cleared before each
// step whose events count.
class HeldKeys : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(receiver.ok()) << "needs an X display"; }
  // The layout belongs to the server and would outlast this test's connection.
  void TearDown() override { receiver.set_layout("us", "", 0); }

  // Any earlier executor and keyboard must be gone before this is called: assigning keyboard first
  // would destroy the one the old executor was built on.
  void make_keyboard() {
    keyboard = make_system_keyboard([](std::string_view) {});
    executor = std::make_unique<ActionExecutor>(slot, *keyboard, system_clock(), *starter);
  }
  // Every key of the combination pressed, and nothing else: one press each.
  void expect_one_press_each(size_t keys) {
    ASSERT_TRUE(receiver.wait_for([&] { return receiver.events().size() >= keys; }));
    // Each auto-repeat arrives as a further KeyPress, so a repeating C in Control+C would raise
    // the count above 2.
    size_t presses = 0;
    for (const testing::Received& r : receiver.events()) presses += r.press ? 1 : 0;
    EXPECT_EQ(presses, keys);
  }
  void expect_quiet_afterwards() {
    EXPECT_TRUE(receiver.wait_for([&] { return !receiver.any_key_down(); }));
    // The releases themselves reach the window a moment after the server has the keys up.
    receiver.wait_for([&] {
      // Four presses and four releases come to 0. The sum can fall below that when a release
      // arrives whose press was cleared from the log.
      int balance = 0;
      for (const testing::Received& r : receiver.events()) balance += r.press ? 1 : -1;
      return balance <= 0;
    });
    receiver.clear();
    // The log is empty now, so whatever arrives in this second is a stray event, such as a repeat
    // of a key still held.
    std::this_thread::sleep_for(1s);
    for (const testing::Received& r : receiver.events()) {
      ADD_FAILURE() << "a key arrived after the release: keycode " << r.keycode << (r.press ? " press" : " release");
    }
    EXPECT_FALSE(receiver.any_key_down());
  }

  // Members are built from here down and destroyed in reverse, so the executor goes before the
  // keyboard, slot and starter it was made from.
  testing::TempDir tmp;
  testing::ScopedEnv appdata{"APPDATA", tmp.path().string()};
  Receiver receiver;
  std::unique_ptr<ProcessStarter> starter = make_system_process_starter();
  AppHandleSlot slot;
  std::unique_ptr<Keyboard> keyboard;
  std::unique_ptr<ActionExecutor> executor;
};

TEST_F(HeldKeys, ACombinationHeldLongPressesEachKeyOnce) {
  const std::vector<std::vector<std::string>> combos = {
      {"LEFT_CONTROL", "C"}, {"ENTER"}, {"SHIFT", "A"}, {"LEFT_ALT", "LEFT_SHIFT", "TAB"}};
  make_keyboard();
  const std::string repeat_before = receiver.auto_repeat();
  for (const std::vector<std::string>& names : combos) {
    SCOPED_TRACE(json(names).dump());
    receiver.clear();
    EXPECT_TRUE(executor->execute(PressKeys{names}, true).ok());
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(executor->execute(PressKeys{names}, false).ok());
    expect_one_press_each(names.size());
    expect_quiet_afterwards();
    EXPECT_EQ(receiver.auto_repeat(), repeat_before) << "the user's auto-repeat is as it was";
  }
}

TEST_F(HeldKeys, KeysTheUserHoldsStillRepeat) {
  make_keyboard();
  EXPECT_TRUE(executor->execute(PressKeys{{"LEFT_CONTROL"}}, true).ok());
  // While the program holds Control, a key of the user's held down repeats as before.
  receiver.clear();
  const KeyCode key = receiver.keycode_of('x');
  {
    // A second connection plays the user, so this key does not pass through the program's
    // keyboard.
    Display* user = XOpenDisplay(nullptr);
    ASSERT_NE(user, nullptr);
    XTestFakeKeyEvent(user, key, True, CurrentTime);
    // Xlib only queues the fake press; without the sync it could sit in the buffer during the
    // sleep and the key would not be held at all.
    XSync(user, False);
    std::this_thread::sleep_for(1500ms);
    XTestFakeKeyEvent(user, key, False, CurrentTime);
    XSync(user, False);
    XCloseDisplay(user);
  }
  // The first press is the key going down; more than one means the server repeated it.
  EXPECT_GT(receiver.presses_of(key), 1);
  EXPECT_TRUE(executor->execute(PressKeys{{"LEFT_CONTROL"}}, false).ok());
  EXPECT_TRUE(receiver.wait_for([&] { return !receiver.any_key_down(); }));
}

TEST_F(HeldKeys, LettingGoOrEndingLeavesNoKeyDownAndTheUserSettingsAsTheyWere) {
  enum class End { kReleaseAll, kDestroy };
  struct Case {
    const char* name;
    const char* layouts;
    int group;
    End end;
  } cases[] = {
      {"release_all, us", "us", 0, End::kReleaseAll},
      {"keyboard destroyed, us", "us", 0, End::kDestroy},
      {"release_all, us,ru with Russian active", "us,ru", 1, End::kReleaseAll},
      {"keyboard destroyed, us,ru with Russian active", "us,ru", 1, End::kDestroy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(receiver.set_layout(c.layouts, "", c.group));
    const std::string keymap_before = testing::keymap_dump();
    // A failed xkbcomp gives an empty dump, and two empty dumps would compare equal at the end.
    ASSERT_FALSE(keymap_before.empty()) << "needs xkbcomp";
    const std::string repeat_before = receiver.auto_repeat();
    make_keyboard();
    // Characters missing from the layout bind spare keys; then a combination stays down,
    // one of its keys itself on a spare key.
    receiver.clear();
    // Four characters: a, U+0175, U+65E5 and U+1F600.
    const std::string text = "a\xC5\xB5\xE6\x97\xA5\xF0\x9F\x98\x80";
    EXPECT_TRUE(executor->execute(TypeText{text}, true).ok());
    ASSERT_TRUE(receiver.wait_for([&] { return receiver.typed() == to_u32(text); }));
    receiver.clear();
    EXPECT_TRUE(executor->execute(PressKeys{{"LEFT_CONTROL", "SHIFT", "C", "ENTER"}}, true).ok());
    // One press event for each of the four keys, so the ending below is tried with the whole
    // combination down.
    ASSERT_TRUE(receiver.wait_for([&] { return receiver.events().size() >= 4; }));
    ASSERT_TRUE(receiver.any_key_down());
    if (c.end == End::kReleaseAll) {
      keyboard->release_all();
    } else {
      executor.reset();
      keyboard.reset();
    }
    expect_quiet_afterwards();
    EXPECT_EQ(receiver.auto_repeat(), repeat_before);
    // Compared inside EXPECT_TRUE so that a failure does not print two whole keymaps.
    EXPECT_TRUE(testing::keymap_dump() == keymap_before) << "the keymap is as it was";
    // Only the release_all cases still have a keyboard here.
    if (keyboard) {
      // Still usable after letting go.
      receiver.clear();
      EXPECT_TRUE(executor->execute(TypeText{text}, true).ok());
      EXPECT_TRUE(receiver.wait_for([&] { return receiver.typed() == to_u32(text); }));
      executor.reset();
      keyboard.reset();
      // Typing again may have bound spare keys, and this time destroying the keyboard alone has to
      // restore them.
      EXPECT_TRUE(testing::keymap_dump() == keymap_before);
    }
  }
}

}  // namespace
}  // namespace velmora
