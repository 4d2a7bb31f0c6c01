#pragma once
// The on-screen layer overlay: placed at the bottom-right of the work area, shown with the
// layer number, hidden 800 ms after the last show.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "common/clock.h"
#include "windowing/app_handle.h"

namespace velmora {

inline constexpr double kOverlayWidth = 220;
inline constexpr double kOverlayHeight = 76;
inline constexpr double kOverlayMargin = 12;
inline constexpr std::chrono::milliseconds kOverlayHideDelay{800};

class LayerOverlay {
 public:
  // Starts a task on a thread of its own; false when it could not be started.
  using TaskStarter = std::function<bool(std::function<void()>)>;

  explicit LayerOverlay(Clock& clock);
  LayerOverlay(Clock& clock, TaskStarter start_task) : clock_(clock), start_task_(std::move(start_task)) {}

  // Moves the overlay window to the bottom-right corner of its monitor's work area.
  static void place_overlay(Window& overlay);

  // Called on the listener thread with the layer number 1..9: places, tells the page, shows,
  // and starts this show's hide timer on a thread of its own.
  void show_layer_overlay(AppHandle& app, std::uint32_t number);

  std::uint64_t overlay_generation() const { return overlay_generation_.load(); }

 private:
  void overlay_hide_timer(AppHandle& app, std::uint64_t generation);

  Clock& clock_;
  TaskStarter start_task_;
  std::atomic<std::uint64_t> overlay_generation_{0};
};

}  // namespace velmora
