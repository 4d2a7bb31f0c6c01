#pragma once
// The on-screen layer overlay: placed at the bottom-right of the primary monitor's work area,
// shown with the layer number, hidden 800 ms after the last show.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "windowing/app_handle.h"

namespace velmora {

inline constexpr double kOverlayWidth = 220;
inline constexpr double kOverlayHeight = 76;
inline constexpr double kOverlayMargin = 12;
inline constexpr std::chrono::milliseconds kOverlayHideDelay{800};

class LayerOverlay {
 public:
  // Moves the overlay window to the bottom-right corner of the primary monitor's work area
  // (the window's own monitor when the primary is unknown).
  static void place_overlay(Window& overlay);

  // Called on the listener thread with the layer number 1..9. Hands the show (place, tell the
  // page, raise, show, restart the hide timer) to the main thread and returns at once: the
  // listener never waits for the windows.
  void show_layer_overlay(AppHandle& app, std::uint32_t number);

  std::uint64_t overlay_generation() const { return overlay_generation_.load(); }

 private:
  void show_now(AppHandle& app, std::uint32_t number, std::uint64_t generation);

  std::atomic<std::uint64_t> overlay_generation_{0};
  // Made on first use and touched only on the main thread.
  std::unique_ptr<MainLoopTimer> hide_timer_;
};

}  // namespace velmora
