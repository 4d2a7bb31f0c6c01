/*
 * Picks the handler from the event's type: a layer change goes out to the main window and the
 * overlay, and a key event is looked up in the keymap file and handed to the executor. The
 * handlers share no state between events, so a key's press and its release are resolved
 * separately.
 */
#include "dispatch/event_dispatch.h"

#include <string>
#include <type_traits>
#include <variant>

#include "appdata/app_data.h"
#include "layout/key_lookup.h"

namespace velmora {

void EventDispatch::dispatch(const DeviceEvent& event) {
  std::visit(
      [this](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, LayerChange>) on_layer_change(e);
        else if constexpr (std::is_same_v<T, KeyEvent>) on_key_event(e);
      },
      event);
}

void EventDispatch::on_layer_change(const LayerChange& change) {
  // Before the setup step there is no way to reach the windows; the change is dropped.
  AppHandle* app = slot_.get();
  if (app == nullptr) return;
  // Without a main window the emit is skipped, but the overlay is still asked to show the layer.
  if (app->get_window(kMainWindow)) {
    (void)app->emit("hardware-layer-changed", change.index);
  }
  // The window gets the index counted from 0, the overlay the number counted from 1: index 0 is
  // shown as 1.
  if (show_overlay_) show_overlay_(*app, change.index + 1);
}

void EventDispatch::on_key_event(const KeyEvent& key) {
  debug_log("---> TRIGGERED: Layer " + key.layer + " | Key " + key.key + " | Direction " +
            key.direction);
  // Read afresh for every event, releases included: a save takes effect at the next event.
  const Result<std::string> file = read_utf8_file(keymaps_path_().string());
  const KeyLookup found = lookup_key_action(file, key.layer, key.key);
  switch (found.outcome) {
    case KeyLookup::Outcome::kUnreadable:
      debug_log("ERROR: could not read keymaps.json: " + found.message);
      return;
    case KeyLookup::Outcome::kEmpty:
      debug_log("ERROR: keymaps.json is empty.");
      return;
    case KeyLookup::Outcome::kInvalid:
      debug_log("ERROR: invalid keymaps.json: " + found.message);
      return;
    case KeyLookup::Outcome::kNotFound:
      debug_log("WARNING: layer/key not found in layout.");
      return;
    // A null entry ends quietly, unlike a missing one, which is logged.
    case KeyLookup::Outcome::kNull:
      return;
    case KeyLookup::Outcome::kAction:
      break;
  }
  if (const Status done = executor_.execute(found.action, key.is_down); !done) debug_log(done.error());
}

}  // namespace velmora
