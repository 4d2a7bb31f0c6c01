/*
 * Feeds key events, layer changes and pongs to an EventDispatch wired to a real ActionExecutor,
 * then checks what comes out. Results show up in three places: the debug log under the temporary
 * APPDATA folder, the recording keyboard, and the fake app handle's log, which the overlay
 * callback also writes to. A key event is logged first, then looked up by layer and key in
 * keymaps.json, and the entry found there decides what happens. Tests therefore write the layout
 * before they send the key, and fill the slot before they expect a layer change to have an effect.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch/event_dispatch.h"
#include "fake_app_handle.h"
#include "fake_clock.h"
#include "recording_keyboard.h"
#include "temp_dir.h"

namespace velmora {
namespace {

using nlohmann::json;
using testing::RecordingKeyboard;

// The beginning of a layout as the configuration window writes it.
constexpr const char* kLayout = R"({
  "0": {
    "0": {
      "type": "combo",
      "value": [
        "LEFT_CONTROL",
        "C"
      ]
    },
    "1": {
      "type": "print",
      "value": "Hi"
    },
    "2": {
      "type": "app",
      "value": "/no/such/program"
    },
    "3": null,
    "4": {
      "type": "empty",
      "value": ""
    },
    "5": {
      "type": "Print",
      "value": "Hi"
    },
    "6": {
      "type": "app",
      "value": ["/bin/true"]
    },
    "7": {
      "type": "combo",
      "value": ["CTRL", "SHIFT"]
    },
    "8": 42
  }
})";

class EventDispatchTest : public ::testing::Test {
 protected:
  // The overlay callback writes to the same log as the fake app handle, so a test can check the
  // order of the emit and the overlay. Both callbacks capture this and read the members when an
  // event is dispatched, not here.
  EventDispatchTest()
      : starter(make_system_process_starter()),
        keyboard(clock),
        executor(slot, keyboard, clock, *starter),
        dispatch(
            slot, executor,
            [this](AppHandle&, std::uint32_t number) {
              app->log->add("overlay " + std::to_string(number));
            },
            [this] { return keymaps; }) {}

  // Only the exact text "DOWN" sets the event's last field to true. "UP", "released" and "down"
  // all count as not pressed, while the text itself is passed on unchanged.
  void key(const std::string& layer, const std::string& k, const std::string& direction) {
    dispatch(KeyEvent{layer, k, direction, direction == "DOWN"});
  }
  // Splits the log at its newlines and leaves them out: "a\nb\n" gives "a" and "b", and an empty
  // text gives no lines.
  std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    std::string text = testing::read_file(tmp / "Velmora Sync/macropad_debug.txt");
    size_t pos = 0;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      lines.push_back(text.substr(pos, nl - pos));
      pos = nl + 1;
    }
    return lines;
  }
  void write_layout(const std::string& text) { testing::write_file(keymaps, text); }

  // The order of these members matters, as they are built from top to bottom: APPDATA and the
  // layout path need the folder, the keyboard needs the clock, the executor needs the slot,
  // keyboard, clock and starter, and the dispatch needs the slot and the executor.
  testing::TempDir tmp;
  testing::ScopedEnv appdata{"APPDATA", tmp.path().string()};
  std::filesystem::path keymaps = tmp / "keymaps.json";
  testing::FakeClock clock;
  std::unique_ptr<ProcessStarter> starter;
  RecordingKeyboard keyboard;
  AppHandleSlot slot;
  std::shared_ptr<testing::FakeAppHandle> app = std::make_shared<testing::FakeAppHandle>();
  ActionExecutor executor;
  EventDispatch dispatch;
};

// The change to layer 2 is lost, not queued: the log is still empty after the slot is filled.
// Layer 0 is then emitted as 0 but shown as 1, since the overlay counts from one.
TEST_F(EventDispatchTest, LayerChangeIsDroppedUntilTheSlotIsFilled) {
  app->add_window("main");
  dispatch(LayerChange{2});
  slot.set(app);
  EXPECT_TRUE(app->log->entries().empty());
  dispatch(LayerChange{0});
  EXPECT_EQ(app->log->entries(),
            (std::vector<std::string>{"emit hardware-layer-changed 0", "overlay 1"}));
}

// No window is added here, so the emit is missing from the log, and the overlay must not depend on
// it.
TEST_F(EventDispatchTest, LayerChangeWithoutTheMainWindowStillShowsTheOverlay) {
  slot.set(app);
  dispatch(LayerChange{8});
  EXPECT_EQ(app->log->entries(), std::vector<std::string>{"overlay 9"});
}

// Checks that the file does not exist rather than that it is empty, so even opening the log for
// these events would fail the test.
TEST_F(EventDispatchTest, PongAndLayerChangesWriteNothingToTheLog) {
  slot.set(app);
  dispatch(Pong{});
  dispatch(LayerChange{3});
  EXPECT_FALSE(std::filesystem::exists(tmp / "Velmora Sync/macropad_debug.txt"));
}

TEST_F(EventDispatchTest, EveryKeyEventIsLoggedThenLookedUp) {
  const std::string trig = "---> TRIGGERED: Layer ";
  struct Case {
    const char* name;
    // No value means that keymaps.json does not exist, while an empty string means a file of zero
    // bytes. The two give different errors.
    std::optional<std::string> file;
    std::string layer, key, direction;
    // An empty list says that the TRIGGERED line must stand alone: the entry was found but gave
    // neither an action nor a warning.
    std::vector<std::string> expected;  // log lines after TRIGGERED
  } cases[] = {
      {"no file", std::nullopt, "0", "0", "DOWN",
       {"ERROR: could not read keymaps.json: No such file or directory (os error 2)"}},
      {"not UTF-8", std::string("{\"0\":\xFF}"), "0", "0", "DOWN",
       {"ERROR: could not read keymaps.json: stream did not contain valid UTF-8"}},
      {"empty", std::string(""), "0", "0", "UP", {"ERROR: keymaps.json is empty."}},
      {"whitespace", std::string(" \n\t "), "0", "0", "DOWN", {"ERROR: keymaps.json is empty."}},
      {"layer 9", std::string(kLayout), "9", "0", "DOWN", {"WARNING: layer/key not found in layout."}},
      {"key 00", std::string(kLayout), "0", "00", "DOWN", {"WARNING: layer/key not found in layout."}},
      {"top-level array", std::string("[{\"0\": {}}]"), "0", "0", "DOWN",
       {"WARNING: layer/key not found in layout."}},
      {"layer not an object", std::string("{\"0\": [1]}"), "0", "0", "DOWN",
       {"WARNING: layer/key not found in layout."}},
      {"null entry", std::string(kLayout), "0", "3", "DOWN", {}},
      {"empty kind", std::string(kLayout), "0", "4", "DOWN", {}},
      {"capitalised kind", std::string(kLayout), "0", "5", "DOWN", {}},
      {"app of an array", std::string(kLayout), "0", "6", "DOWN", {}},
      {"entry not an object", std::string(kLayout), "0", "8", "DOWN", {}},
      {"print released", std::string(kLayout), "0", "1", "UP", {}},
      {"app released", std::string(kLayout), "0", "2", "released", {}},
      {"app missing", std::string(kLayout), "0", "2", "DOWN",
       {"Application not found: /no/such/program", "Application not found: /no/such/program"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files go before each case, so that a case without a layout does not find the previous
    // one and the log holds the lines of one event only. Removing a file that is not there is no
    // error.
    std::filesystem::remove(keymaps);
    std::filesystem::remove(tmp / "Velmora Sync/macropad_debug.txt");
    if (c.file) write_layout(*c.file);
    key(c.layer, c.key, c.direction);
    std::vector<std::string> expected{trig + c.layer + " | Key " + c.key + " | Direction " +
                                      c.direction};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(log_lines(), expected);
  }
  // One keyboard serves all the cases, so a single keystroke from any of them would show here.
  EXPECT_TRUE(keyboard.lines().empty());
}

TEST_F(EventDispatchTest, InvalidJsonIsReportedWithTheParsersMessage) {
  // A trailing comma, a second value after the first, a doubled byte order mark and a comment:
  // each must make the whole file invalid.
  for (const std::string text : {"{\"0\": {},}", "{} {}", "\xEF\xBB\xBF\xEF\xBB\xBF{}", "// c\n{}"}) {
    SCOPED_TRACE(text);
    std::filesystem::remove(tmp / "Velmora Sync/macropad_debug.txt");
    write_layout(text);
    key("0", "0", "DOWN");
    const std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[1].starts_with("ERROR: invalid keymaps.json: ")) << lines[1];
    // The parser's own wording is left open, but there must be some text after the prefix.
    EXPECT_GT(lines[1].size(), std::string("ERROR: invalid keymaps.json: ").size());
  }
}

// A value nested 50,000 deep once overflowed the listener's stack at the key press.
TEST_F(EventDispatchTest, ADeeplyNestedValueMakesTheFileInvalidAndNothingHappens) {
  // The brackets balance and the three braces close the entry, the layer and the file, so depth is
  // the only thing wrong with this JSON.
  write_layout(R"({"0": {"1": {"type": "print", "value": )" + std::string(50000, '[') +
               std::string(50000, ']') + "}}}");
  key("0", "1", "DOWN");
  const std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            "ERROR: invalid keymaps.json: syntax error: arrays and objects nest deeper than 512 levels");
  EXPECT_TRUE(keyboard.lines().empty());
}

// A link to /dev/zero once grew the process until the kernel ended it.
TEST_F(EventDispatchTest, ALayoutThatIsNoRegularFileCannotBeRead) {
  // Reading /dev/zero never reaches an end, so the kind of file has to be checked before its
  // content is read.
  std::filesystem::create_symlink("/dev/zero", keymaps);
  key("0", "1", "DOWN");
  const std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "ERROR: could not read keymaps.json: not a regular file");
  EXPECT_TRUE(keyboard.lines().empty());
}

TEST_F(EventDispatchTest, TheFieldsAreLoggedExactlyAsReceived) {
  key(" 1", "", "down");
  // The leading space of the layer and the empty key show as doubled spaces. Only the first line
  // is compared, because the lookup that follows adds its own.
  EXPECT_EQ(log_lines()[0], "---> TRIGGERED: Layer  1 | Key  | Direction down");
}

// "Hi" becomes a down and an up for H (U+0048), then for i (U+0069), all from the press. The
// release adds its TRIGGERED line but no text, which makes two log lines.
TEST_F(EventDispatchTest, PrintTypesOnPressOnly) {
  write_layout(kLayout);
  key("0", "1", "DOWN");
  key("0", "1", "UP");
  EXPECT_EQ(keyboard.lines(), (std::vector<std::string>{"text down U+0048", "text up U+0048",
                                                        "text down U+0069", "text up U+0069"}));
  EXPECT_EQ(log_lines().size(), 2u);
}

TEST_F(EventDispatchTest, ComboReleaseLeavesNoKeyHeldWhenTheFileIsUnchanged) {
  write_layout(kLayout);
  key("0", "0", "DOWN");
  // Both keys must be down after the press, or the empty set after the release would prove
  // nothing.
  EXPECT_EQ(keyboard.held().size(), 2u);
  key("0", "0", "UP");
  EXPECT_TRUE(keyboard.held().empty());
  // Unknown names are reported on both edges; the known one is still released.
  key("0", "7", "DOWN");
  key("0", "7", "UP");
  EXPECT_TRUE(keyboard.held().empty());
  const std::vector<std::string> lines = log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "WARNING: unknown combo key 'CTRL'"), 2);
}

TEST_F(EventDispatchTest, EveryEventReadsTheFileAfresh) {
  write_layout(R"({"0": {"0": {"type": "combo", "value": ["LEFT_CONTROL", "C"]}}})");
  key("0", "0", "DOWN");
  // Saved between the press and the release: the release acts on the new entry, so the
  // keys of the old one stay down, as the layout now names other keys.
  write_layout(R"({"0": {"0": {"type": "combo", "value": ["LEFT_CONTROL"]}}})");
  // The press put down LEFT_CONTROL and C. This release finds only LEFT_CONTROL in the file, so C
  // stays held with a count of 1.
  key("0", "0", "UP");
  char c_key[16];
  // The label is built from the recorder's own code for C, so the test does not depend on its
  // value. Seven characters of prefix, up to eight hex digits and the final zero fit the 16 bytes
  // exactly.
  std::snprintf(c_key, sizeof c_key, "code 0x%X", unsigned(RecordingKeyboard::code_of('C')));
  EXPECT_EQ(keyboard.held(), (std::map<std::string, int>{{c_key, 1}}));
  write_layout(R"({"0": {"0": {"type": "print", "value": "x"}}})");
  key("0", "0", "DOWN");
  EXPECT_EQ(keyboard.lines().back(), "text up U+0078");
}

}  // namespace
}  // namespace velmora
