#pragma once
// The main loop's timer on Windows: a timer of a window that belongs to the main thread, so
// the thread's own message loop dispatches the run. The timer's identifier is the object's
// address, which makes a restart replace the pending run (SetTimer on the same window and
// identifier) and lets the callback find its object without a table.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

#include "windowing/app_handle.h"

namespace velmora::win {

class WindowTimer final : public MainLoopTimer {
 public:
  // `window` must belong to the thread that starts the timer and outlive the pending run.
  explicit WindowTimer(HWND window) : window_(window) {}
  WindowTimer(const WindowTimer&) = delete;
  WindowTimer& operator=(const WindowTimer&) = delete;
  ~WindowTimer() override {
    if (pending_) KillTimer(window_, id());
  }

  void start(std::chrono::milliseconds delay, std::function<void()> task) override {
    task_ = std::move(task);
    // Without a window SetTimer would make a thread timer with an identifier of its own
    // choosing, which the callback could not map back to this object.
    if (window_ == nullptr) return;
    const auto ms = std::clamp<long long>(delay.count(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    pending_ = SetTimer(window_, id(), static_cast<UINT>(ms), &WindowTimer::fire) != 0;
  }

 private:
  UINT_PTR id() const { return reinterpret_cast<UINT_PTR>(this); }

  static void CALLBACK fire(HWND window, UINT, UINT_PTR id, DWORD) {
    // Window timers repeat; this one runs once.
    KillTimer(window, id);
    auto* self = reinterpret_cast<WindowTimer*>(id);
    self->pending_ = false;
    // The task may start the timer again.
    std::function<void()> task = std::move(self->task_);
    if (task) task();
  }

  HWND window_;
  bool pending_ = false;
  std::function<void()> task_;
};

}  // namespace velmora::win
