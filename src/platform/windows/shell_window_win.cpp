#include "platform/windows/shell_window_win.h"

#include <dwmapi.h>
#include <shellscalingapi.h>

#include <cmath>
#include <variant>

#include "platform/windows/monitor_win.h"
#include "platform/windows/wide_text.h"

namespace velmora::win {
namespace {

constexpr wchar_t kWindowClass[] = L"VelmoraSync.Window";

Status os_failure(const char* what) { return fail(std::string(what) + ": " + last_error_description()); }

UINT dpi_of(HMONITOR monitor) {
  UINT x = 96, y = 96;
  if (monitor == nullptr || FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) || x == 0) return 96;
  return x;
}

HMONITOR primary() { return MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY); }

}  // namespace

void become_dpi_aware() {
  // Older systems lack the v2 context; the window then follows the system DPI.
  if (!SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {
    SetProcessDpiAwareness(PROCESS_PER_MONITOR_DPI_AWARE);
  }
}

NativeWindow::NativeWindow(const WindowConfig& config, WindowHooks hooks)
    : config_(config), hooks_(std::move(hooks)), overlay_(!config.decorations) {
  if (config.min_width && config.min_height) min_size_ = LogicalSize{*config.min_width, *config.min_height};
  if (config.max_width && config.max_height) max_size_ = LogicalSize{*config.max_width, *config.max_height};
}

NativeWindow::~NativeWindow() {
  if (window_ != nullptr) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
}

std::variant<std::shared_ptr<NativeWindow>, std::string> NativeWindow::create(const WindowConfig& config,
                                                                            WindowHooks hooks) {
  std::shared_ptr<NativeWindow> self(new NativeWindow(config, std::move(hooks)));
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // Black is what DWM turns transparent for the overlay; the page covers the main window.
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return "the window class cannot be registered: " + last_error_description();
  }

  DWORD style = 0;
  DWORD ex_style = 0;
  if (self->overlay_) {
    style = WS_POPUP;
    // Never activated, never in the taskbar, above every normal window.
    ex_style = WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE;
  } else {
    style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    if (config.minimizable) style |= WS_MINIMIZEBOX;
    if (config.maximizable) style |= WS_MAXIMIZEBOX;
    if (config.resizable) style |= WS_THICKFRAME;
    if (config.always_on_top) ex_style |= WS_EX_TOPMOST;
    if (config.skip_taskbar) ex_style |= WS_EX_TOOLWINDOW;
  }

  // Made on the primary monitor, at its scale; WM_DPICHANGED follows a move to another one.
  HMONITOR monitor = primary();
  const UINT dpi = dpi_of(monitor);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(monitor, &info);
  const RECT work = info.rcWork;
  // The size is applied once the window exists, since it depends on the window's own style.
  self->window_ = CreateWindowExW(ex_style, kWindowClass, widen(config.title).c_str(), style, work.left, work.top,
                                  100, 100, nullptr, nullptr, wc.hInstance, self.get());
  if (self->window_ == nullptr) return "the window " + config.label + " cannot be created: " + last_error_description();

  const SIZE outer = self->outer_size(config.width, config.height, dpi);
  int x = work.left, y = work.top;
  if (config.centered) {
    x = work.left + ((work.right - work.left) - outer.cx) / 2;
    y = work.top + ((work.bottom - work.top) - outer.cy) / 2;
  }
  SetWindowPos(self->window_, nullptr, x, y, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  if (self->overlay_ && config.transparent) {
    // With the frame extended over the whole client area, DWM composes the window with what
    // is behind it wherever the page's background is clear.
    const MARGINS all{-1, -1, -1, -1};
    DwmExtendFrameIntoClientArea(self->window_, &all);
  }
  return self;
}

double NativeWindow::scale() const { return dpi_of(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST)) / 96.0; }

SIZE NativeWindow::outer_size(double width, double height, UINT dpi) const {
  RECT rect{0, 0, static_cast<LONG>(std::lround(width * dpi / 96.0)), static_cast<LONG>(std::lround(height * dpi / 96.0))};
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE));
  const DWORD ex_style = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_EXSTYLE));
  if (!AdjustWindowRectExForDpi(&rect, style, FALSE, ex_style, dpi)) AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

void NativeWindow::show_now() {
  if (overlay_) {
    // Raised and shown without taking the foreground from the window being typed into.
    SetWindowPos(window_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  } else {
    ShowWindow(window_, SW_SHOW);
  }
}

Status NativeWindow::unminimize() {
  if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
  return {};
}

Status NativeWindow::show() {
  if (hooks_.may_show && !hooks_.may_show(config_.label)) return {};
  show_now();
  return {};
}

Status NativeWindow::hide() {
  ShowWindow(window_, SW_HIDE);
  return {};
}

Status NativeWindow::set_focus() {
  if (overlay_ || !IsWindowVisible(window_)) return {};
  if (!SetForegroundWindow(window_)) return os_failure("the window cannot come to the foreground");
  return {};
}

Status NativeWindow::restyle(LONG_PTR remove, LONG_PTR add) {
  const LONG_PTR style = GetWindowLongPtrW(window_, GWL_STYLE);
  const LONG_PTR wanted = (style & ~remove) | add;
  if (wanted == style) return {};
  // The client area keeps its size: the frame changes around it.
  RECT client{};
  GetClientRect(window_, &client);
  SetWindowLongPtrW(window_, GWL_STYLE, wanted);
  const UINT dpi = static_cast<UINT>(std::lround(scale() * 96));
  const SIZE outer = outer_size((client.right - client.left) * 96.0 / dpi, (client.bottom - client.top) * 96.0 / dpi, dpi);
  SetWindowPos(window_, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  return {};
}

Status NativeWindow::set_resizable(bool resizable) {
  if (overlay_) return {};
  return resizable ? restyle(0, WS_THICKFRAME) : restyle(WS_THICKFRAME, 0);
}

Status NativeWindow::set_maximizable(bool maximizable) {
  if (overlay_) return {};
  return maximizable ? restyle(0, WS_MAXIMIZEBOX) : restyle(WS_MAXIMIZEBOX, 0);
}

Status NativeWindow::set_min_size(std::optional<LogicalSize> size) {
  min_size_ = size;
  return {};
}

Status NativeWindow::set_max_size(std::optional<LogicalSize> size) {
  max_size_ = size;
  return {};
}

Status NativeWindow::set_position(LogicalPosition position) {
  const double s = scale();
  if (!SetWindowPos(window_, nullptr, static_cast<int>(std::lround(position.x * s)),
                    static_cast<int>(std::lround(position.y * s)), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
    return os_failure("the window cannot be moved");
  }
  return {};
}

Status NativeWindow::set_always_on_top(bool on_top) {
  if (!SetWindowPos(window_, on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                    SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE)) {
    return os_failure("the window cannot change its place above others");
  }
  return {};
}

std::optional<Monitor> NativeWindow::current_monitor() { return monitor_of(window_); }
std::optional<Monitor> NativeWindow::primary_monitor() { return monitor_of(nullptr); }

LRESULT CALLBACK NativeWindow::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* self = static_cast<NativeWindow*>(create->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<NativeWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return self->on_message(message, wparam, lparam);
}

LRESULT NativeWindow::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE: {
      bool refuse = false;
      if (hooks_.close_requested) hooks_.close_requested(*this, refuse);
      // Only the end of the process destroys the windows.
      if (!refuse) hide();
      return 0;
    }
    case WM_MOUSEACTIVATE:
      if (overlay_) return MA_NOACTIVATE;
      break;
    case WM_SIZE:
      if (hooks_.resized && wparam != SIZE_MINIMIZED) {
        RECT client{};
        GetClientRect(window_, &client);
        hooks_.resized(config_.label, client);
      }
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE && hooks_.activated) hooks_.activated(config_.label);
      break;
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      const UINT dpi = static_cast<UINT>(std::lround(scale() * 96));
      if (min_size_) {
        const SIZE s = outer_size(min_size_->width, min_size_->height, dpi);
        limits->ptMinTrackSize = POINT{s.cx, s.cy};
      }
      if (max_size_) {
        const SIZE s = outer_size(max_size_->width, max_size_->height, dpi);
        limits->ptMaxTrackSize = POINT{s.cx, s.cy};
        limits->ptMaxSize = POINT{s.cx, s.cy};
      }
      return 0;
    }
    case WM_DPICHANGED: {
      // The system's suggestion keeps the window's logical size on the new monitor.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      const UINT dpi = HIWORD(wparam);
      const SIZE outer = outer_size(config_.width, config_.height, dpi);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top, outer.cx, outer.cy,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace velmora::win
