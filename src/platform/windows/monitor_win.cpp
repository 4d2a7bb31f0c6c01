/*
 * Turns a monitor or window handle into a work area and scale. monitor_of only picks the monitor;
 * monitor_info makes the queries and returns nothing when the monitor cannot be read.
 */
#include "platform/windows/monitor_win.h"

#include <shellscalingapi.h>

namespace velmora::win {

std::optional<Monitor> monitor_info(HMONITOR monitor) {
  if (monitor == nullptr) return std::nullopt;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return std::nullopt;
  // The effective DPI is what the system scales windows by; 96 is a scale of 1.
  UINT dpi_x = 96, dpi_y = 96;
  // A failed DPI query costs only the scale, which becomes 1. 144 DPI gives 1.5.
  if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) || dpi_x == 0) dpi_x = 96;
  const RECT& work = info.rcWork;
  return Monitor{static_cast<double>(work.left), static_cast<double>(work.top),
                 static_cast<double>(work.right - work.left), static_cast<double>(work.bottom - work.top),
                 dpi_x / 96.0};
}

std::optional<Monitor> monitor_of(HWND window) {
  // The point is not used to choose: the origin lies on the primary monitor.
  if (window == nullptr) return monitor_info(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
  return monitor_info(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

}  // namespace velmora::win
