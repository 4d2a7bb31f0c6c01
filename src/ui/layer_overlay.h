#pragma once
// The on-screen layer overlay: placed at the bottom-right of the work area, shown with the
// layer number, hidden 800 ms after the last show.
#include <atomic>
#include <cstdint>

#include "common/clock.h"
#include "shell/app_handle.h"

namespace velmora {

class LayerOverlay {
 public:
  explicit LayerOverlay(Clock& clock) : clock_(clock) {}

  // Moves the overlay window to the bottom-right corner of its monitor's work area.
  static void place_overlay(Window& overlay);

  // Called on the listener thread with the layer number 1..9: places, tells the page, shows,
  // and starts this show's hide timer on a thread of its own.
  void show_layer_overlay(AppHandle& app, std::uint32_t number);

 private:
  void overlay_hide_timer(AppHandle& app, std::uint64_t generation);

  Clock& clock_;
  std::atomic<std::uint64_t> overlay_generation_{0};
};

}  // namespace velmora
