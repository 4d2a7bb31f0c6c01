#pragma once
// The program's own window on the X display, as the desktop's dialogs name a parent:
// "x11:<XID>".
#include <atomic>
#include <chrono>
#include <string>

namespace velmora {

// The parent-window handle of a window of this process that the X window manager manages
// (it is shown), waiting for one up to `wait`; empty when none shows by then or there is no X
// display, or once `stopping` is set. A dialog with our window as its parent stays above it: a window of ours mapped
// after the dialog would otherwise take its focus, and the user's keys meant for the dialog.
std::string own_window_handle(std::chrono::milliseconds wait, const std::atomic<bool>& stopping);

}  // namespace velmora
