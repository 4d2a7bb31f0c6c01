// The two real windows under Wine: their style bits, their client size at the monitor's
// scale, the overlay's place, that it never takes the foreground, and that it goes 800 ms
// after the last layer change (on an injected clock). They run at the prefix's 96 DPI and
// again at 144 DPI (dpi_run.py), with VELMORA_EXPECT_DPI saying which the run is meant for.
#include <gtest/gtest.h>

#include <shellscalingapi.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "platform/windows/shell_window_win.h"
#include "shell/app_config.h"
#include "ui/layer_overlay.h"

namespace velmora::win {
namespace {

// The point (0, 0) is always on the primary monitor, since the desktop's coordinates start at its
// top-left corner. Windows gives the same effective DPI for both axes, so x alone is enough.
UINT primary_dpi() {
  UINT x = 96, y = 96;
  GetDpiForMonitor(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), MDT_EFFECTIVE_DPI, &x, &y);
  return x;
}

// An unknown label throws, because a returned reference has no way to say that nothing was found.
const WindowConfig& declared(std::string_view label) {
  for (const auto& window : velmora_config().windows) {
    if (window.label == label) return window;
  }
  throw std::logic_error("no such window");
}

// What a test holds for one window: the window itself, and how often its close hook has run.
struct Made {
  std::shared_ptr<NativeWindow> window;
  int closes = 0;
};

// When creation fails, the error becomes a test failure and the window pointer stays empty, so a
// test should assert the pointer before it uses the handle.
std::unique_ptr<Made> make_window(std::string_view label, bool refuse_close = true) {
  // Windows gives a process that is not DPI aware scaled coordinates, so this comes before the
  // window is created.
  become_dpi_aware();
  auto made = std::make_unique<Made>();
  WindowHooks hooks;
  // The hook keeps this raw address. It stays good when the unique_ptr is handed to the caller,
  // because the object on the heap does not move, but it must not be used once the Made is gone.
  Made* self = made.get();
  hooks.close_requested = [self, refuse_close](Window& window, bool& refuse) {
    ++self->closes;
    refuse = refuse_close;
    if (refuse) (void)window.hide();
  };
  auto created = NativeWindow::create(declared(label), hooks);
  if (auto* error = std::get_if<std::string>(&created)) ADD_FAILURE() << *error;
  else made->window = std::get<std::shared_ptr<NativeWindow>>(created);
  return made;
}

// Empties the calling thread's queue and returns without waiting, so a message posted later needs
// another call. PM_REMOVE matters: a message left in the queue would be found again for ever.
void pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// So that a run meant for 144 DPI cannot pass at 96 without saying so.
TEST(NativeWindow, TheProcessHasTheDpiTheRunExpects) {
  // Unset means 96. Text that is not a number becomes 0 through atoi and fails the comparison
  // instead of passing quietly.
  const char* expected = std::getenv("VELMORA_EXPECT_DPI");
  EXPECT_EQ(primary_dpi(), static_cast<UINT>(expected ? std::atoi(expected) : 96));
}

TEST(NativeWindow, StyleBitsOfEachWindow) {
  struct Row {
    // Every bit in an "on" mask must be set and every bit in an "off" mask clear; bits named in
    // neither are not checked.
    const char* label;
    LONG_PTR style_on, style_off, ex_on, ex_off;
  };
  const Row rows[] = {
      {"main", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, WS_THICKFRAME | WS_MAXIMIZEBOX | WS_POPUP, 0,
       WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE},
      {"layer_overlay", WS_POPUP, WS_CAPTION | WS_THICKFRAME | WS_SYSMENU,
       WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, WS_EX_APPWINDOW},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    auto made = make_window(row.label);
    ASSERT_TRUE(made->window);
    const LONG_PTR style = GetWindowLongPtrW(made->window->handle(), GWL_STYLE);
    const LONG_PTR ex = GetWindowLongPtrW(made->window->handle(), GWL_EXSTYLE);
    // Compared with the whole mask, not with zero: WS_CAPTION is made of two bits, and a window
    // with only a border would pass a non-zero test.
    EXPECT_EQ(style & row.style_on, row.style_on);
    EXPECT_EQ(style & row.style_off, 0);
    EXPECT_EQ(ex & row.ex_on, row.ex_on);
    EXPECT_EQ(ex & row.ex_off, 0);
    EXPECT_FALSE(IsWindowVisible(made->window->handle())) << "nothing shows before it is asked to";
  }
}

TEST(NativeWindow, ClientSizeIsTheLogicalSizeTimesTheScale) {
  // 96 DPI is scale 1. At 144 DPI it is 1.5, so the main window's client area must be 1650 by 945
  // and the overlay's 330 by 114.
  const double scale = primary_dpi() / 96.0;
  struct Row {
    const char* label;
    double width, height;
  };
  for (const Row& row : {Row{"main", 1100, 630}, Row{"layer_overlay", 220, 76}}) {
    SCOPED_TRACE(row.label);
    auto made = make_window(row.label);
    ASSERT_TRUE(made->window);
    RECT client{};
    GetClientRect(made->window->handle(), &client);
    EXPECT_EQ(client.right - client.left, std::lround(row.width * scale));
    EXPECT_EQ(client.bottom - client.top, std::lround(row.height * scale));
  }
  // The main window is fixed: the frame's own limits are its size.
  auto made = make_window("main");
  RECT outer{};
  GetWindowRect(made->window->handle(), &outer);
  // The track sizes measure the outer frame, so they are compared with the window rectangle and
  // not the client one. Equal minimum and maximum leave no room for resizing.
  MINMAXINFO limits{};
  SendMessageW(made->window->handle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  EXPECT_EQ(limits.ptMinTrackSize.x, outer.right - outer.left);
  EXPECT_EQ(limits.ptMaxTrackSize.x, outer.right - outer.left);
  EXPECT_EQ(limits.ptMinTrackSize.y, outer.bottom - outer.top);
  EXPECT_EQ(limits.ptMaxTrackSize.y, outer.bottom - outer.top);
}

TEST(NativeWindow, TheMainWindowIsCentredOnThePrimaryWorkArea) {
  auto made = make_window("main");
  MONITORINFO info{};
  // GetMonitorInfoW fails unless the size is filled in first.
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
  RECT outer{};
  GetWindowRect(made->window->handle(), &outer);
  // One pixel of tolerance, because an odd remainder cannot be split evenly: with 813 pixels to
  // spare, the left gap is 406 or 407 and the centre is half a pixel off.
  EXPECT_NEAR((outer.left + outer.right) / 2.0, (info.rcWork.left + info.rcWork.right) / 2.0, 1.0);
  EXPECT_NEAR((outer.top + outer.bottom) / 2.0, (info.rcWork.top + info.rcWork.bottom) / 2.0, 1.0);
}

TEST(NativeWindow, TheOverlaySitsAtTheBottomRightOfThePrimaryWorkArea) {
  auto made = make_window("layer_overlay");
  LayerOverlay::place_overlay(*made->window);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
  const double scale = primary_dpi() / 96.0;
  RECT outer{};
  GetWindowRect(made->window->handle(), &outer);
  // The margin is in logical pixels, so it grows with the scale. The work area leaves out the
  // taskbar.
  EXPECT_NEAR(outer.right, info.rcWork.right - kOverlayMargin * scale, 1.0);
  EXPECT_NEAR(outer.bottom, info.rcWork.bottom - kOverlayMargin * scale, 1.0);
}

TEST(NativeWindow, TheOverlayNeverTakesTheForeground) {
  // The window being typed into.
  auto typed = make_window("main");
  typed->window->show_now();
  SetForegroundWindow(typed->window->handle());
  pump();
  // Windows may refuse SetForegroundWindow, and without this the check after the overlay appears
  // would say nothing about the overlay.
  ASSERT_EQ(GetForegroundWindow(), typed->window->handle());

  auto overlay = make_window("layer_overlay");
  overlay->window->show_now();
  pump();
  EXPECT_TRUE(IsWindowVisible(overlay->window->handle()));
  EXPECT_EQ(GetForegroundWindow(), typed->window->handle());
  // Sent directly, so no real click is needed: the low word of the last argument is the hit-test
  // result, the high word the mouse message.
  EXPECT_EQ(SendMessageW(overlay->window->handle(), WM_MOUSEACTIVATE,
                         reinterpret_cast<WPARAM>(overlay->window->handle()), MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN)),
            MA_NOACTIVATE)
      << "a click on it does not activate it either";
  const LONG_PTR ex = GetWindowLongPtrW(overlay->window->handle(), GWL_EXSTYLE);
  EXPECT_TRUE(ex & WS_EX_TOPMOST) << "and it stays above the others";
  typed->window->hide();
}

TEST(NativeWindow, ACloseRequestHidesTheWindowAndKeepsIt) {
  for (const char* label : {"main", "layer_overlay"}) {
    SCOPED_TRACE(label);
    auto made = make_window(label);
    made->window->show_now();
    // SendMessageW returns after the window has handled the message, so no pump is needed. The
    // hook refuses by default; the system's own handling of WM_CLOSE would destroy the window.
    SendMessageW(made->window->handle(), WM_CLOSE, 0, 0);
    EXPECT_EQ(made->closes, 1);
    EXPECT_TRUE(IsWindow(made->window->handle()));
    EXPECT_FALSE(IsWindowVisible(made->window->handle()));
  }
}

// The overlay controller on the real overlay window, with a clock the test moves.
class ManualTimer final : public MainLoopTimer {
 public:
  // A new start replaces the waiting task and delay, and nothing runs until fire().
  void start(std::chrono::milliseconds delay, std::function<void()> task) override {
    delay_ = delay;
    task_ = std::move(task);
    ++starts_;
  }
  void fire() {
    // Taken out and cleared before it runs, so a task that starts the timer again keeps its new
    // task. A second fire() without a start does nothing.
    auto task = std::move(task_);
    task_ = nullptr;
    if (task) task();
  }
  std::chrono::milliseconds delay_{0};
  std::function<void()> task_;
  int starts_ = 0;
};

class OverlayApp final : public AppHandle {
 public:
  explicit OverlayApp(std::shared_ptr<NativeWindow> overlay) : overlay_(std::move(overlay)) {}
  std::shared_ptr<Window> get_window(std::string_view label) override {
    return label == kOverlayWindow ? overlay_ : nullptr;
  }
  Status emit(std::string_view event, const nlohmann::json& payload) override {
    events.push_back(std::string(event) + " " + payload.dump());
    return {};
  }
  void exit(int) override {}
  std::unique_ptr<MainLoopTimer> make_main_loop_timer() override {
    auto timer = std::make_unique<ManualTimer>();
    // The caller owns the timer; this pointer only lets the test reach it, and is good only while
    // the caller keeps it.
    timer_ = timer.get();
    return timer;
  }
  std::vector<std::string> events;
  ManualTimer* timer_ = nullptr;

 private:
  std::shared_ptr<NativeWindow> overlay_;
};

TEST(NativeWindow, TheOverlayGoes800MsAfterTheLastLayerChange) {
  auto made = make_window("layer_overlay");
  // The host would let the overlay show once its page is there.
  OverlayApp app(made->window);
  LayerOverlay overlay;
  overlay.show_layer_overlay(app, 2);
  overlay.show_layer_overlay(app, 3);
  pump();
  HWND window = made->window->handle();
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(app.events, (std::vector<std::string>{"layer-changed 2", "layer-changed 3"}));
  ASSERT_NE(app.timer_, nullptr);
  EXPECT_EQ(app.timer_->delay_, std::chrono::milliseconds(800));
  // The count belongs to one timer, so 2 also shows that the second change reused the first timer:
  // a fresh one would have replaced timer_ and counted 1.
  EXPECT_EQ(app.timer_->starts_, 2) << "each change starts the wait again";
  // Stands for the 800 ms running out, with no real waiting.
  app.timer_->fire();
  pump();
  EXPECT_FALSE(IsWindowVisible(window));
}

}  // namespace
}  // namespace velmora::win
