#pragma once
// What the backend needs of the desktop shell at run time: windows looked up by label at the
// moment of use, window operations callable from any thread (carried out on the main
// thread), events to the pages, and exit. The GTK shell implements it; tests use a fake.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace velmora {

// A monitor's work area in physical pixels, with its scale factor (physical per logical) and
// the desktop's text scale, by which the windows grow beyond their design sizes.
struct Monitor {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double scale_factor = 1.0;
  double text_scale = 1.0;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual Status unminimize() = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
  virtual Status set_resizable(bool resizable) = 0;
  virtual Status set_maximizable(bool maximizable) = 0;
  virtual Status set_min_size(std::optional<LogicalSize> size) = 0;
  virtual Status set_max_size(std::optional<LogicalSize> size) = 0;
  virtual Status set_position(LogicalPosition position) = 0;
  virtual Status set_always_on_top(bool on_top) = 0;
  // The monitor the window is on, and the primary monitor; nothing when unknown.
  virtual std::optional<Monitor> current_monitor() = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
};

// A timer on the main thread's event loop, used on the main thread only. Restarting it
// replaces the pending run, so a burst of restarts costs one timer, not one per restart.
class MainLoopTimer {
 public:
  virtual ~MainLoopTimer() = default;
  // The task runs once on the main thread after `delay`, unless start is called again first.
  virtual void start(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

// Usable and copyable (as shared_ptr) from any thread.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The window with this label, or nullptr when there is none now.
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  // Delivers the event to the listeners of that name in every window's content.
  virtual Status emit(std::string_view event, const nlohmann::json& payload) = 0;
  // Ends the event loop and the process with this status after the shell's clean-up.
  virtual void exit(int status) = 0;
  // Runs the task on the shell's main thread (at once when already there). A shell without
  // an event loop of its own runs it in place.
  virtual void run_on_main_thread(std::function<void()> task) { task(); }
  // A new timer on the main thread's loop; called on the main thread.
  virtual std::unique_ptr<MainLoopTimer> make_main_loop_timer() = 0;
};

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kOverlayWindow = "layer_overlay";

// Filled once by the setup step; read by other threads without a lock. A reader sees either
// nothing or the complete handle.
class AppHandleSlot {
 public:
  // Stores the handle if the slot is empty; otherwise the offered handle is discarded.
  void set(std::shared_ptr<AppHandle> handle) {
    AppHandle* expected = nullptr;
    AppHandle* raw = handle.get();
    if (raw == nullptr) return;
    if (raw_.compare_exchange_strong(expected, raw, std::memory_order_acq_rel)) {
      // The slot lives as long as the process; keep the owner alive with it.
      owner_ = std::move(handle);
    }
  }
  AppHandle* get() const { return raw_.load(std::memory_order_acquire); }

 private:
  std::atomic<AppHandle*> raw_{nullptr};
  std::shared_ptr<AppHandle> owner_;
};

}  // namespace velmora
