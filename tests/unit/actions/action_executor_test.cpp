/*
 * Drives one ActionExecutor through typed text, key combinations and launches, then checks what
 * reached the recording keyboard, the fake starter, the fake app's log and the debug log file. All
 * of them belong to the fixture, so a second execute in a test adds to the same records. Time
 * comes from a fake clock: a wait appears as a recorded sleep and as a later time on the records
 * that follow it. The app can only be reached once a test has put it in the slot.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "actions/action_executor.h"
#include "fake_app_handle.h"
#include "fake_clock.h"
#include "recording_keyboard.h"
#include "result_text.h"
#include "temp_dir.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::RecordingKeyboard;

// Records the launches instead of starting programs; a path in `missing` does not exist.
class FakeStarter : public ProcessStarter {
 public:
  bool is_shortcut(const std::string& path) const override {
    return path.ends_with(".desktop");
  }
  // Just the one path a test puts in `missing` is absent; the disk is not consulted, so made-up
  // paths can be launched.
  bool exists(const std::string& path) const override { return path != missing; }
  Status open_shortcut(const std::string& path) override {
    started.push_back("shortcut " + path);
    return {};
  }
  Status start_program(const std::string& path) override {
    started.push_back("program " + path);
    return {};
  }
  std::string missing;
  std::vector<std::string> started;
};

class ActionExecutorTest : public ::testing::Test {
 protected:
  ActionExecutorTest() : keyboard(clock), executor(slot, keyboard, clock, starter) {}

  // Puts the app, with a visible main window, into the slot. A test that doesn't call this runs
  // with an empty slot and can't see a hide.
  void fill_slot() {
    main_window = app->add_window("main");
    main_window->visible = true;
    slot.set(app);
  }
  std::string log_text() { return testing::read_file(tmp / "Velmora Sync/macropad_debug.txt"); }
  // Milliseconds since the start of the test for each record.
  std::vector<long> times() {
    std::vector<long> out;
    for (const auto& e : keyboard.entries()) {
      out.push_back(static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(e.at - start).count()));
    }
    return out;
  }

  testing::TempDir tmp;
  // Must stay below tmp, whose path it takes. The executor's warnings then land in the temporary
  // folder, where log_text reads them.
  testing::ScopedEnv appdata{"APPDATA", tmp.path().string()};
  testing::FakeClock clock;
  // Taken before anything sleeps, so times() gives plain offsets such as 80 for a record sent
  // right after the first wait.
  Clock::time_point start = clock.now();
  RecordingKeyboard keyboard;
  FakeStarter starter;
  AppHandleSlot slot;
  std::shared_ptr<testing::FakeAppHandle> app = std::make_shared<testing::FakeAppHandle>();
  std::shared_ptr<testing::FakeWindow> main_window;
  // Declared last so that the slot, keyboard, clock and starter passed to its constructor already
  // exist, and so that it is destroyed before them.
  ActionExecutor executor;
};

TEST_F(ActionExecutorTest, PrintTypesEachCharacterAsItsOwnStrokeAfterHidingTheWindow) {
  fill_slot();
  EXPECT_TRUE(executor.execute(TypeText{"Hi"}, true).ok());
  EXPECT_EQ(keyboard.lines(), (std::vector<std::string>{"text down U+0048", "text up U+0048",
                                                        "text down U+0069", "text up U+0069"}));
  // The window gets 80 ms to hide, then each character is held for 20 ms: H goes down at 80 and up
  // at 100. The i goes down at 100 too, as there is no pause between strokes.
  EXPECT_EQ(times(), (std::vector<long>{80, 100, 100, 120}));
  EXPECT_EQ(app->log->entries(), std::vector<std::string>{"main.hide"});
  EXPECT_FALSE(main_window->visible);
}

TEST_F(ActionExecutorTest, PrintBeyondTheBmpSendsBothSurrogateDownsAndNothingElse) {
  EXPECT_TRUE(executor.execute(TypeText{"\xF0\x9F\x98\x80"}, true).ok());  // U+1F600
  EXPECT_EQ(keyboard.lines(),
            (std::vector<std::string>{"text down U+D83D", "text down U+DE00"}));
  // With no key-up to wait for, the 20 ms hold is left out as well. The units come from 0x1F600 -
  // 0x10000 = 0xF600: its upper ten bits, 0x3D, give D83D and its lower ten, 0x200, give DE00.
  EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::milliseconds>{80ms});
}

TEST_F(ActionExecutorTest, PrintSendsControlCharactersAsTheyAre) {
  EXPECT_TRUE(executor.execute(TypeText{"a\nb\t"}, true).ok());
  EXPECT_EQ(keyboard.lines(),
            (std::vector<std::string>{"text down U+0061", "text up U+0061", "text down U+000A",
                                      "text up U+000A", "text down U+0062", "text up U+0062",
                                      "text down U+0009", "text up U+0009"}));
}

// No key types a NUL: it is left out and said so, and the rest of the text still arrives.
TEST_F(ActionExecutorTest, PrintSkipsANulCharacterAndTypesTheRest) {
  // The explicit length 3 keeps the NUL inside the string, which a plain literal would end at. The
  // second NUL is the last character, so one warning has to count both.
  EXPECT_TRUE(executor.execute(TypeText{std::string("a\0b", 3) + std::string(1, '\0')}, true).ok());
  EXPECT_EQ(keyboard.lines(), (std::vector<std::string>{"text down U+0061", "text up U+0061",
                                                        "text down U+0062", "text up U+0062"}));
  EXPECT_EQ(log_text(), "WARNING: print text holds 2 NUL character(s), which cannot be typed; skipped\n");
}

TEST_F(ActionExecutorTest, PrintOfAnEmptyTextOnlyPrepares) {
  fill_slot();
  EXPECT_TRUE(executor.execute(TypeText{""}, true).ok());
  EXPECT_TRUE(keyboard.lines().empty());
  EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::milliseconds>{80ms});
  EXPECT_EQ(app->log->entries(), std::vector<std::string>{"main.hide"});
}

TEST_F(ActionExecutorTest, ActionsThatDoNothingNeitherWaitNorHide) {
  fill_slot();
  struct Case {
    const char* name;
    KeyAction action;
    bool is_down;
  } cases[] = {
      {"print released", TypeText{"Hi"}, false},
      {"app released", Launch{"/bin/true"}, false},
      {"nothing pressed", NoAction{}, true},
      {"nothing released", NoAction{}, false},
  };
  // Text and launches act on the press alone, so their key-up must leave no trace, not even the 80
  // ms wait.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testing::error_of(executor.execute(c.action, c.is_down)), std::nullopt);
  }
  EXPECT_TRUE(keyboard.lines().empty());
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_TRUE(app->log->entries().empty());
  EXPECT_TRUE(starter.started.empty());
}

TEST_F(ActionExecutorTest, ComboPressesInOrderAndReleasesInTheSameOrder) {
  fill_slot();
  const PressKeys keys{{"LEFT_CONTROL", "C"}};
  // A combination's character goes out as a key of the layout, not as text: the recorder gives C
  // the code 0x100 + 0x43 = 0x143.
  const std::string c_down = RecordingKeyboard::character_key_line('C', true);
  const std::string c_up = RecordingKeyboard::character_key_line('C', false);

  EXPECT_TRUE(executor.execute(keys, true).ok());
  EXPECT_EQ(keyboard.lines(), (std::vector<std::string>{"named down 0x11", c_down}));
  EXPECT_EQ(keyboard.held().size(), 2u);
  // One wait covers the whole combination; both keys go down at the same moment.
  EXPECT_EQ(times(), (std::vector<long>{80, 80}));

  EXPECT_TRUE(executor.execute(keys, false).ok());
  EXPECT_EQ(keyboard.lines(),
            (std::vector<std::string>{"named down 0x11", c_down, "named up 0x11", c_up}));
  EXPECT_TRUE(keyboard.held().empty());
  // The release prepares again, with its own wait and its own hide, because the window may have
  // been shown in between.
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{80ms, 80ms}));
  EXPECT_EQ(app->log->entries(), (std::vector<std::string>{"main.hide", "main.hide"}));
}

TEST_F(ActionExecutorTest, ComboCarriesTheKeysymOfTheNamedKeyForX) {
  // The lower-case name resolves just as the upper-case one does.
  EXPECT_TRUE(executor.execute(PressKeys{{"left_alt"}}, true).ok());
  ASSERT_EQ(keyboard.pressed_keys().size(), 1u);
  EXPECT_EQ(keyboard.pressed_keys()[0].named.x_keysym, 0xffe9u);  // Alt_L
}

TEST_F(ActionExecutorTest, UnknownComboKeyIsLoggedOnPressAndReleaseAndTheOthersStillAct) {
  const PressKeys keys{{"CTRL", "A"}};
  EXPECT_TRUE(executor.execute(keys, true).ok());
  EXPECT_TRUE(executor.execute(keys, false).ok());
  EXPECT_EQ(log_text(), "WARNING: unknown combo key 'CTRL'\nWARNING: unknown combo key 'CTRL'\n");
  // The down and the up of A; the unknown name adds no record on either edge.
  EXPECT_EQ(keyboard.lines().size(), 2u);
  EXPECT_TRUE(keyboard.held().empty());
}

TEST_F(ActionExecutorTest, EmptyComboStillPreparesOnBothEdges) {
  EXPECT_TRUE(executor.execute(PressKeys{}, true).ok());
  EXPECT_TRUE(executor.execute(PressKeys{}, false).ok());
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{80ms, 80ms}));
  EXPECT_TRUE(keyboard.lines().empty());
}

TEST_F(ActionExecutorTest, NameListedTwiceIsPressedTwiceAndReleasedTwice) {
  const PressKeys keys{{"SHIFT", "shift"}};
  EXPECT_TRUE(executor.execute(keys, true).ok());
  // Both spellings resolve to virtual key 0x10, and the recorder counts presses: a single up would
  // leave the count at 1 and the key still held.
  EXPECT_EQ(keyboard.held().at("vk 0x10"), 2);
  EXPECT_TRUE(executor.execute(keys, false).ok());
  EXPECT_TRUE(keyboard.held().empty());
}

TEST_F(ActionExecutorTest, WithoutTheSlotNothingIsHiddenButTheWaitStays) {
  // The window exists in the app, but the slot was never set, so the executor has no way to reach
  // it.
  app->add_window("main");
  executor.prepare_for_input();
  EXPECT_TRUE(app->log->entries().empty());
  EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::milliseconds>{80ms});
}

TEST_F(ActionExecutorTest, HideFailureOrMissingWindowIsIgnored) {
  fill_slot();
  main_window->failing.insert("hide");
  EXPECT_TRUE(executor.execute(TypeText{"x"}, true).ok());
  app->remove_window("main");
  EXPECT_TRUE(executor.execute(TypeText{"y"}, true).ok());
  EXPECT_EQ(keyboard.lines().size(), 4u);
  // The one entry is the first call's failed attempt, which is logged too; the second call finds
  // no window to hide. Both characters are still typed, two records each.
  EXPECT_EQ(app->log->entries(), std::vector<std::string>{"main.hide"});
}

TEST_F(ActionExecutorTest, AppLaunchesOnPressWithoutPreparing) {
  fill_slot();
  EXPECT_EQ(testing::error_of(executor.execute(Launch{"/opt/tool"}, true)), std::nullopt);
  EXPECT_EQ(testing::error_of(executor.execute(Launch{"/usr/share/applications/x.desktop"}, true)),
            std::nullopt);
  // The starter's is_shortcut picks the route: the .desktop path is opened as a shortcut, the
  // other is started as a program.
  EXPECT_EQ(starter.started, (std::vector<std::string>{
                                 "program /opt/tool", "shortcut /usr/share/applications/x.desktop"}));
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_TRUE(app->log->entries().empty());
}

TEST_F(ActionExecutorTest, AppFailureIsAnsweredAfterTheLauncherLoggedIt) {
  starter.missing = "/no/such/app";
  EXPECT_EQ(testing::error_of(executor.execute(Launch{"/no/such/app"}, true)),
            "Application not found: /no/such/app");
  // The caller gets the same text as the log, and it is logged once, so a caller that logs the
  // error again would double it.
  EXPECT_EQ(log_text(), "Application not found: /no/such/app\n");
}

}  // namespace
}  // namespace velmora
