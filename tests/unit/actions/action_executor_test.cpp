#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "actions/action_executor.h"
#include "fake_app_handle.h"
#include "fake_clock.h"
#include "recording_keyboard.h"
#include "temp_dir.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::RecordingKeyboard;

// Records the launches instead of starting programs; a path in `missing` does not exist.
class FakeStarter : public ProcessStarter {
 public:
  bool is_shortcut(const std::string& path) const override {
    return path.ends_with(".desktop");
  }
  bool exists(const std::string& path) const override { return path != missing; }
  std::optional<std::string> open_shortcut(const std::string& path) override {
    started.push_back("shortcut " + path);
    return std::nullopt;
  }
  std::optional<std::string> start_program(const std::string& path) override {
    started.push_back("program " + path);
    return std::nullopt;
  }
  std::string missing;
  std::vector<std::string> started;
};

class ActionExecutorTest : public ::testing::Test {
 protected:
  ActionExecutorTest() : keyboard(clock), executor(slot, keyboard, clock, starter) {}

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
  testing::ScopedEnv appdata{"APPDATA", tmp.path().string()};
  testing::FakeClock clock;
  Clock::time_point start = clock.now();
  RecordingKeyboard keyboard;
  FakeStarter starter;
  AppHandleSlot slot;
  std::shared_ptr<testing::FakeAppHandle> app = std::make_shared<testing::FakeAppHandle>();
  std::shared_ptr<testing::FakeWindow> main_window;
  ActionExecutor executor;
};

TEST_F(ActionExecutorTest, PrintTypesEachCharacterAsItsOwnStrokeAfterHidingTheWindow) {
  fill_slot();
  executor.execute("print", "Hi", true);
  EXPECT_EQ(keyboard.lines(), (std::vector<std::string>{"text down U+0048", "text up U+0048",
                                                        "text down U+0069", "text up U+0069"}));
  EXPECT_EQ(times(), (std::vector<long>{80, 100, 100, 120}));
  EXPECT_EQ(app->log->entries(), std::vector<std::string>{"main.hide"});
  EXPECT_FALSE(main_window->visible);
}

TEST_F(ActionExecutorTest, PrintBeyondTheBmpSendsBothSurrogateDownsAndNothingElse) {
  executor.execute("print", "\xF0\x9F\x98\x80", true);  // U+1F600
  EXPECT_EQ(keyboard.lines(),
            (std::vector<std::string>{"text down U+D83D", "text down U+DE00"}));
  EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::milliseconds>{80ms});
}

TEST_F(ActionExecutorTest, PrintSendsControlCharactersAsTheyAre) {
  executor.execute("print", "a\nb\t", true);
  EXPECT_EQ(keyboard.lines(),
            (std::vector<std::string>{"text down U+0061", "text up U+0061", "text down U+000A",
                                      "text up U+000A", "text down U+0062", "text up U+0062",
                                      "text down U+0009", "text up U+0009"}));
}

TEST_F(ActionExecutorTest, PrintOfAnEmptyTextOnlyPrepares) {
  fill_slot();
  executor.execute("print", "", true);
  EXPECT_TRUE(keyboard.lines().empty());
  EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::milliseconds>{80ms});
  EXPECT_EQ(app->log->entries(), std::vector<std::string>{"main.hide"});
}

TEST_F(ActionExecutorTest, ActionsThatDoNothingNeitherWaitNorHide) {
  fill_slot();
  struct Case {
    const char* name;
    std::string kind;
    json value;
    bool is_down;
  } cases[] = {
      {"print released", "print", "Hi", false},
      {"print of a number", "print", 5, true},
      {"combo of a string", "combo", "LEFT_CONTROL", true},
      {"combo of null", "combo", nullptr, false},
      {"app released", "app", "/bin/true", false},
      {"app of an array", "app", json::array({"/bin/true"}), true},
      {"empty", "empty", "", true},
      {"capitalised kind", "Print", "Hi", true},
      {"unknown kind", "macro", "Hi", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(executor.execute(c.kind, c.value, c.is_down));
  }
  EXPECT_TRUE(keyboard.lines().empty());
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_TRUE(app->log->entries().empty());
  EXPECT_TRUE(starter.started.empty());
}

TEST_F(ActionExecutorTest, ComboPressesInOrderAndReleasesInTheSameOrder) {
  fill_slot();
  const json keys = json::array({"LEFT_CONTROL", "C"});
  const std::string c_down = RecordingKeyboard::describe(
      {KeyboardRecord::Kind::kCharacterKeyDown, 0, {}, RecordingKeyboard::code_of('C')});
  const std::string c_up = RecordingKeyboard::describe(
      {KeyboardRecord::Kind::kCharacterKeyUp, 0, {}, RecordingKeyboard::code_of('C')});

  executor.execute("combo", keys, true);
  EXPECT_EQ(keyboard.lines(), (std::vector<std::string>{"named down 0x11", c_down}));
  EXPECT_EQ(keyboard.held().size(), 2u);
  EXPECT_EQ(times(), (std::vector<long>{80, 80}));

  executor.execute("combo", keys, false);
  EXPECT_EQ(keyboard.lines(),
            (std::vector<std::string>{"named down 0x11", c_down, "named up 0x11", c_up}));
  EXPECT_TRUE(keyboard.held().empty());
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{80ms, 80ms}));
  EXPECT_EQ(app->log->entries(), (std::vector<std::string>{"main.hide", "main.hide"}));
}

TEST_F(ActionExecutorTest, ComboCarriesTheKeysymOfTheNamedKeyForX) {
  executor.execute("combo", json::array({"left_alt"}), true);
  ASSERT_EQ(keyboard.entries().size(), 1u);
  EXPECT_EQ(keyboard.entries()[0].record.named.x_keysym, 0xffe9u);  // Alt_L
}

TEST_F(ActionExecutorTest, ComboSkipsElementsThatAreNotTexts) {
  executor.execute("combo", json::array({5, nullptr, "ENTER", json::array({"A"})}), true);
  EXPECT_EQ(keyboard.lines(), std::vector<std::string>{"named down 0x0D"});
}

TEST_F(ActionExecutorTest, UnknownComboKeyIsLoggedOnPressAndReleaseAndTheOthersStillAct) {
  const json keys = json::array({"CTRL", "A"});
  executor.execute("combo", keys, true);
  executor.execute("combo", keys, false);
  EXPECT_EQ(log_text(), "WARNING: unknown combo key 'CTRL'\nWARNING: unknown combo key 'CTRL'\n");
  EXPECT_EQ(keyboard.lines().size(), 2u);
  EXPECT_TRUE(keyboard.held().empty());
}

TEST_F(ActionExecutorTest, EmptyComboStillPreparesOnBothEdges) {
  executor.execute("combo", json::array(), true);
  executor.execute("combo", json::array(), false);
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{80ms, 80ms}));
  EXPECT_TRUE(keyboard.lines().empty());
}

TEST_F(ActionExecutorTest, NameListedTwiceIsPressedTwiceAndReleasedTwice) {
  const json keys = json::array({"SHIFT", "shift"});
  executor.execute("combo", keys, true);
  EXPECT_EQ(keyboard.held().at("vk 0x10"), 2);
  executor.execute("combo", keys, false);
  EXPECT_TRUE(keyboard.held().empty());
}

TEST_F(ActionExecutorTest, WithoutTheSlotNothingIsHiddenButTheWaitStays) {
  app->add_window("main");
  executor.prepare_for_input();
  EXPECT_TRUE(app->log->entries().empty());
  EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::milliseconds>{80ms});
}

TEST_F(ActionExecutorTest, HideFailureOrMissingWindowIsIgnored) {
  fill_slot();
  main_window->failing.insert("hide");
  executor.execute("print", "x", true);
  app->remove_window("main");
  executor.execute("print", "y", true);
  EXPECT_EQ(keyboard.lines().size(), 4u);
  EXPECT_EQ(app->log->entries(), std::vector<std::string>{"main.hide"});
}

TEST_F(ActionExecutorTest, AppLaunchesOnPressWithoutPreparing) {
  fill_slot();
  EXPECT_FALSE(executor.execute("app", "/opt/tool", true));
  EXPECT_FALSE(executor.execute("app", "/usr/share/applications/x.desktop", true));
  EXPECT_EQ(starter.started, (std::vector<std::string>{
                                 "program /opt/tool", "shortcut /usr/share/applications/x.desktop"}));
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_TRUE(app->log->entries().empty());
}

TEST_F(ActionExecutorTest, AppFailureIsAnsweredAfterTheLauncherLoggedIt) {
  starter.missing = "/no/such/app";
  EXPECT_EQ(executor.execute("app", "/no/such/app", true),
            std::optional<std::string>("Application not found: /no/such/app"));
  EXPECT_EQ(log_text(), "Application not found: /no/such/app\n");
}

}  // namespace
}  // namespace velmora
