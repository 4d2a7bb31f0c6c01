#pragma once
// One table of strokes that every keyboard runs, each against its own recorder: the same
// steps, and per keyboard the events it must send for them. A rule of the typing plan (a
// character beyond the BMP has no key-up, a combination ends on the keys it started on,
// everything still down is let go of) is then checked once for all of them.
#include <optional>
#include <string>
#include <vector>

#include "actions/combo_keys.h"
#include "actions/keyboard.h"

namespace velmora::testing {

struct StrokeStep {
  enum class Kind {
    kType,        // a character down and up, as the executor types it (without the hold)
    kHold,        // a character down, left down
    kPress,       // a combination key down
    kRelease,     // a combination key up
    kReleaseAll,  // everything let go of, as at an unplug
  };
  Kind kind;
  char32_t character = 0;
  const char* key = "";
};

inline StrokeStep type(char32_t c) { return {StrokeStep::Kind::kType, c}; }
inline StrokeStep hold(char32_t c) { return {StrokeStep::Kind::kHold, c}; }
inline StrokeStep press(const char* key) { return {StrokeStep::Kind::kPress, 0, key}; }
inline StrokeStep release(const char* key) { return {StrokeStep::Kind::kRelease, 0, key}; }
inline StrokeStep release_all() { return {StrokeStep::Kind::kReleaseAll}; }

struct StrokeCase {
  const char* name;
  std::vector<StrokeStep> steps;
  // The input records, as RecordingKeyboard writes them (a character key's code there is
  // 0x100 plus the character).
  std::vector<std::string> records;
  // What a focused X window receives from XTest under a US layout: "+" for a press, "-" for
  // a release, then the keysym's name as the window translates it.
  std::vector<std::string> x_events;
  // What a terminal with the focus reads (UTF-8) from the virtual keyboard of a Wayland
  // compositor, whose text strokes carry no modifier a combination holds.
  std::string wayland_typed;
};

inline const std::vector<StrokeCase>& stroke_cases() {
  static const std::vector<StrokeCase> cases = {
      {"a character of the layout",
       {type(U'h')},
       {"text down U+0068", "text up U+0068"},
       {"+h", "-h"},
       "h"},
      {"a capital: Shift is held around it",
       {type(U'H')},
       {"text down U+0048", "text up U+0048"},
       {"+Shift_L", "+H", "-H", "-Shift_L"},
       "H"},
      {"a character beyond the BMP: two downs and no up, or a press and its release",
       {type(U'\U0001F600')},
       {"text down U+D83D", "text down U+DE00"},
       {"+U0001F600", "-U0001F600"},
       "\xF0\x9F\x98\x80"},
      {"a combination released in the order it was pressed",
       {press("LEFT_CONTROL"), press("c"), release("LEFT_CONTROL"), release("c")},
       {"named down 0x11", "char down 0x143", "named up 0x11", "char up 0x143"},
       {"+Control_L", "+c", "-Control_L", "-c"},
       "\x03"},
      {"left and right variants are one key",
       {press("LEFT_SHIFT"), release("RIGHT_SHIFT")},
       {"named down 0x10", "named up 0x10"},
       {"+Shift_L", "-Shift_L"},
       ""},
      {"everything still down is let go of, the latest first",
       {press("LEFT_ALT"), hold(U'x'), release_all()},
       {"named down 0x12", "text down U+0078", "text up U+0078", "named up 0x12"},
       {"+Alt_L", "+x", "-x", "-Alt_L"},
       "x"},
      // The layout was saved between the pad key's down and up: the up names a key that is
      // not down. The records' system sends its up all the same; X ignores one.
      {"the up of a key that is not down",
       {release("ENTER")},
       {"named up 0x0D"},
       {},
       ""},
      {"a release after everything was let go of",
       {press("ENTER"), release_all(), release("ENTER")},
       {"named down 0x0D", "named up 0x0D", "named up 0x0D"},
       {"+Return", "-Return"},
       "\n"},
  };
  return cases;
}

// Runs the steps on the keyboard.
inline void run_strokes(Keyboard& keyboard, const std::vector<StrokeStep>& steps) {
  for (const StrokeStep& step : steps) {
    switch (step.kind) {
      case StrokeStep::Kind::kType:
        keyboard.release(keyboard.press_character(step.character));
        break;
      case StrokeStep::Kind::kHold:
        keyboard.press_character(step.character);
        break;
      case StrokeStep::Kind::kPress:
        keyboard.press_key(resolve_combo_key(step.key).value());
        break;
      case StrokeStep::Kind::kRelease:
        keyboard.release_key(resolve_combo_key(step.key).value());
        break;
      case StrokeStep::Kind::kReleaseAll:
        keyboard.release_all();
        break;
    }
  }
}

}  // namespace velmora::testing
