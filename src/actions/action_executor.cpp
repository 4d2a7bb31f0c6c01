#include "actions/action_executor.h"

#include <chrono>
#include <string>
#include <string_view>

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

// The text's characters without its NUL characters, which no key types (and at which the
// conversion would stop, dropping the rest); `skipped` counts them.
std::u32string typeable_characters(std::string_view text, std::size_t& skipped) {
  std::u16string units;
  skipped = 0;
  for (;;) {
    const std::size_t nul = text.find('\0');
    units += text::to_utf16(text.substr(0, nul));
    if (nul == std::string_view::npos) break;
    ++skipped;
    text.remove_prefix(nul + 1);
  }
  std::u32string characters;
  characters.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (text::is_high_surrogate(units[i]) && i + 1 < units.size() && text::is_low_surrogate(units[i + 1])) {
      characters.push_back(0x10000 + ((static_cast<char32_t>(units[i]) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      characters.push_back(units[i]);
    }
  }
  return characters;
}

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
  std::size_t skipped_nul = 0;
  const std::u32string characters = typeable_characters(text, skipped_nul);
  if (skipped_nul > 0) {
    debug_log("WARNING: print text holds " + std::to_string(skipped_nul) +
              " NUL character(s), which cannot be typed; skipped");
  }
  for (const char32_t c : characters) {
    // A long text would otherwise go on typing into whatever has the focus long after the
    // pad was unplugged; the keys it holds are let go of with the end of the connection.
    if (source_gone_ && source_gone_()) return;
    const Keyboard::Stroke stroke = keyboard_.press_character(c);
    // A character beyond the BMP has no key-up and so no hold before it.
    if (c <= 0xFFFF) clock_.sleep_for(kCharacterHold);
    keyboard_.release(stroke);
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
    if (is_down) keyboard_.press_key(*key);
    else keyboard_.release_key(*key);
  }
}

}  // namespace velmora
