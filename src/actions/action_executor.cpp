#include "actions/action_executor.h"

#include <chrono>

#include "actions/combo_keys.h"
#include "appdata/app_data.h"
#include "text/unicode.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Lets the focus settle back on the user's window after the configuration window hides.
constexpr auto kPrepareWait = 80ms;
// Each character arrives as its own key stroke in the target application.
constexpr auto kCharacterHold = 20ms;

}  // namespace

Status ActionExecutor::execute(const KeyAction& action, bool is_down) {
  if (const auto* text = std::get_if<TypeText>(&action)) {
    if (is_down) type_text(text->text);
  } else if (const auto* keys = std::get_if<PressKeys>(&action)) {
    press_or_release(keys->names, is_down);
  } else if (const auto* launch = std::get_if<Launch>(&action)) {
    if (is_down) return launch_application(launch->path, starter_);
  }
  return {};
}

void ActionExecutor::prepare_for_input() {
  if (AppHandle* app = slot_.get()) {
    if (std::shared_ptr<Window> main = app->get_window(kMainWindow)) (void)main->hide();
  }
  clock_.sleep_for(kPrepareWait);
}

void ActionExecutor::type_text(const std::string& text) {
  prepare_for_input();
  const std::u16string units = text::to_utf16(text);
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (text::is_high_surrogate(unit) && i + 1 < units.size()) {
      // A character beyond the BMP goes out as its two surrogate downs, with no ups: the
      // receiving side joins the pair into one character.
      keyboard_.send({KeyboardRecord::Kind::kTextUnitDown, unit, {}, 0});
      keyboard_.send({KeyboardRecord::Kind::kTextUnitDown, units[i + 1], {}, 0});
      ++i;
      continue;
    }
    keyboard_.send({KeyboardRecord::Kind::kTextUnitDown, unit, {}, 0});
    clock_.sleep_for(kCharacterHold);
    keyboard_.send({KeyboardRecord::Kind::kTextUnitUp, unit, {}, 0});
  }
  keyboard_.end_text();
}

void ActionExecutor::press_or_release(const std::vector<std::string>& names, bool is_down) {
  prepare_for_input();
  // The release walks the same order as the press, so the first key pressed is the first
  // released.
  for (const std::string& name : names) {
    std::optional<ComboKey> key = resolve_combo_key(name);
    if (!key) {
      debug_log("WARNING: unknown combo key '" + name + "'");
      continue;
    }
    if (key->kind == ComboKey::Kind::kNamed) {
      keyboard_.send({is_down ? KeyboardRecord::Kind::kNamedKeyDown
                              : KeyboardRecord::Kind::kNamedKeyUp,
                      0, key->named, 0});
    } else {
      const std::uint16_t code = keyboard_.character_key_code(key->character);
      keyboard_.send({is_down ? KeyboardRecord::Kind::kCharacterKeyDown
                              : KeyboardRecord::Kind::kCharacterKeyUp,
                      0, {}, code});
    }
  }
}

}  // namespace velmora
