#pragma once
// A native window of the shell: the configuration window or the overlay, made from its
// declaration, sized in logical pixels times its monitor's scale (the process is
// per-monitor-v2 DPI aware) and never destroyed while the program runs. What it shows is the
// web view host's business; the window asks the host before it shows.
#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/app_config.h"
#include "windowing/app_handle.h"

namespace velmora::win {

struct WindowHooks {
  // Asked before the window shows; false keeps it hidden (no content to show yet).
  std::function<bool(const std::string& label)> may_show;
  // A close request (title-bar button, Alt+F4); the handler decides whether to refuse it.
  std::function<void(Window& window, bool& refuse)> close_requested;
  // The client area changed size (physical pixels), for the content to follow.
  std::function<void(const std::string& label, RECT client)> resized;
  // The window came to the foreground, for the content to take the keyboard focus.
  std::function<void(const std::string& label)> activated;
};

// Per-monitor-v2 DPI awareness for the process, before its first window.
void become_dpi_aware();

class NativeWindow final : public Window {
 public:
  // An error text when the window cannot be made.
  static std::variant<std::shared_ptr<NativeWindow>, std::string> create(const WindowConfig& config,
                                                                         WindowHooks hooks);
  ~NativeWindow() override;
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  HWND handle() const { return window_; }
  bool is_overlay() const { return overlay_; }
  // Shows the window without asking the host (the host itself, once content is there).
  void show_now();

  std::string label() const override { return config_.label; }
  Status unminimize() override;
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Status set_resizable(bool resizable) override;
  Status set_maximizable(bool maximizable) override;
  Status set_min_size(std::optional<LogicalSize> size) override;
  Status set_max_size(std::optional<LogicalSize> size) override;
  Status set_position(LogicalPosition position) override;
  Status set_always_on_top(bool on_top) override;
  std::optional<Monitor> current_monitor() override;
  std::optional<Monitor> primary_monitor() override;

 private:
  NativeWindow(const WindowConfig& config, WindowHooks hooks);
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam);
  double scale() const;
  // The outer size whose client area is `width` x `height` logical pixels at this DPI.
  SIZE outer_size(double width, double height, UINT dpi) const;
  Status restyle(LONG_PTR remove, LONG_PTR add);

  WindowConfig config_;
  WindowHooks hooks_;
  bool overlay_ = false;
  HWND window_ = nullptr;
  std::optional<LogicalSize> min_size_, max_size_;
};

}  // namespace velmora::win
