#include "ui/layer_overlay.h"

#include <exception>
#include <thread>

namespace velmora {

namespace {

bool start_std_thread(std::function<void()> task) {
  try {
    std::thread(std::move(task)).detach();
    return true;
  } catch (const std::exception&) {
    // Without a thread the display stays until a later show's timer hides it.
    return false;
  }
}

}  // namespace

LayerOverlay::LayerOverlay(Clock& clock) : clock_(clock), start_task_(start_std_thread) {}

void LayerOverlay::place_overlay(Window& overlay) {
  std::optional<Monitor> monitor = overlay.current_monitor();
  if (!monitor) monitor = overlay.primary_monitor();
  if (!monitor) return;
  const double s = monitor->scale_factor > 0 ? monitor->scale_factor : 1.0;
  LogicalPosition corner;
  corner.x = monitor->x / s + monitor->width / s - kOverlayWidth - kOverlayMargin;
  corner.y = monitor->y / s + monitor->height / s - kOverlayHeight - kOverlayMargin;
  (void)overlay.set_position(corner);
}

void LayerOverlay::show_layer_overlay(AppHandle& app, std::uint32_t number) {
  auto overlay = app.get_window(kOverlayWindow);
  if (!overlay) return;
  place_overlay(*overlay);
  (void)app.emit("layer-changed", number);
  (void)overlay->set_always_on_top(true);
  (void)overlay->show();
  const std::uint64_t generation = overlay_generation_.fetch_add(1) + 1;
  AppHandle* handle = &app;
  start_task_([this, handle, generation] { overlay_hide_timer(*handle, generation); });
}

void LayerOverlay::overlay_hide_timer(AppHandle& app, std::uint64_t generation) {
  clock_.sleep_for(kOverlayHideDelay);
  if (overlay_generation_.load() != generation) return;
  // Compared again on the main thread, where the shows are carried out, so that a show that
  // came in after the first comparison is never hidden by this older timer.
  app.run_on_main_thread([this, &app, generation] {
    if (overlay_generation_.load() != generation) return;
    if (auto overlay = app.get_window(kOverlayWindow)) (void)overlay->hide();
  });
}

}  // namespace velmora
