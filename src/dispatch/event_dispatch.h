#pragma once
// Turns each device event into its effect: a layer change reaches the configuration window
// and the overlay, a key event performs the key's action from keymaps.json as it is now.
#include <cstdint>
#include <filesystem>
#include <functional>

#include "actions/action_executor.h"
#include "device/device_event.h"
#include "windowing/app_handle.h"

namespace velmora {

class EventDispatch {
 public:
  // Shows the layer number (1..9) on the overlay; wired to LayerOverlay::show_layer_overlay.
  using ShowOverlay = std::function<void(AppHandle& app, std::uint32_t number)>;
  // Where keymaps.json is, computed afresh for every key event.
  using KeymapsPath = std::function<std::filesystem::path()>;

  EventDispatch(AppHandleSlot& slot, ActionExecutor& executor, ShowOverlay show_overlay,
                KeymapsPath keymaps_path)
      : slot_(slot),
        executor_(executor),
        show_overlay_(std::move(show_overlay)),
        keymaps_path_(std::move(keymaps_path)) {}

  // Runs on the listener thread, one event at a time; every failure is handled inside.
  void dispatch(const DeviceEvent& event);
  void operator()(const DeviceEvent& event) { dispatch(event); }

 private:
  void on_layer_change(const LayerChange& change);
  void on_key_event(const KeyEvent& key);

  AppHandleSlot& slot_;
  ActionExecutor& executor_;
  ShowOverlay show_overlay_;
  KeymapsPath keymaps_path_;
};

}  // namespace velmora
