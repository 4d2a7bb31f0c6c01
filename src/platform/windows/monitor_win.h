#pragma once
// A monitor as the overlay's placement needs it: the work area in physical pixels and the
// scale factor (physical per logical pixel).
#include <windows.h>

#include <optional>

#include "windowing/app_handle.h"

namespace velmora::win {

std::optional<Monitor> monitor_info(HMONITOR monitor);

// The monitor that shows most of the window, or the primary monitor when `window` is null.
std::optional<Monitor> monitor_of(HWND window);

}  // namespace velmora::win
