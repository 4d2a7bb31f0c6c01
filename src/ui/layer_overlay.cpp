#include "ui/layer_overlay.h"

namespace velmora {

void LayerOverlay::place_overlay(Window& overlay) {
  // The window is realised at the origin, so "its own monitor" would always be the one there.
  std::optional<Monitor> monitor = overlay.primary_monitor();
  if (!monitor) monitor = overlay.current_monitor();
  if (!monitor) return;
  const double s = monitor->scale_factor > 0 ? monitor->scale_factor : 1.0;
  // With large text the window and its margin grow with the page inside.
  const double t = monitor->text_scale > 0 ? monitor->text_scale : 1.0;
  LogicalPosition corner;
  corner.x = monitor->x / s + monitor->width / s - (kOverlayWidth + kOverlayMargin) * t;
  corner.y = monitor->y / s + monitor->height / s - (kOverlayHeight + kOverlayMargin) * t;
  (void)overlay.set_position(corner);
}

void LayerOverlay::show_layer_overlay(AppHandle& app, std::uint32_t number) {
  if (!app.get_window(kOverlayWindow)) return;
  const std::uint64_t generation = overlay_generation_.fetch_add(1) + 1;
  app.run_on_main_thread([this, &app, number, generation] { show_now(app, number, generation); });
}

void LayerOverlay::show_now(AppHandle& app, std::uint32_t number, std::uint64_t generation) {
  auto overlay = app.get_window(kOverlayWindow);
  if (!overlay) return;
  place_overlay(*overlay);
  (void)app.emit("layer-changed", number);
  (void)overlay->set_always_on_top(true);
  (void)overlay->show();
  if (!hide_timer_) hide_timer_ = app.make_main_loop_timer();
  hide_timer_->start(kOverlayHideDelay, [this, &app, generation] {
    // A change handed over but not yet shown restarts the timer when it is; until then the
    // overlay stays.
    if (overlay_generation_.load() != generation) return;
    if (auto window = app.get_window(kOverlayWindow)) (void)window->hide();
  });
}

}  // namespace velmora
