#pragma once
// A Wayland session's keyboard that types into X11 windows (through Xwayland) with XTest.
#include <functional>
#include <memory>

#include "actions/keyboard.h"

namespace velmora {

// The native keyboard, joined with XTest for the strokes that start while an X11 window has
// the focus; the native keyboard alone when there is no X display.
std::unique_ptr<Keyboard> with_xtest_for_x11_windows(std::unique_ptr<Keyboard> native, KeyboardLog log);

// Whether an X11 window has the X input focus now, on a connection of its own to DISPLAY; none
// when there is no X display. The X window manager of a Wayland desktop gives the focus to
// PointerRoot, None or a window of its own while a native window has it. For one thread at a
// time.
std::function<bool()> x11_focus_probe();

// The two joined: a stroke (a text unit, a named key, a character key) goes to x11 when
// x11_window_focused() says so as it starts, and ends on the keyboard it started on.
std::unique_ptr<Keyboard> split_by_focus(std::unique_ptr<Keyboard> native, std::unique_ptr<Keyboard> x11,
                                         std::function<bool()> x11_window_focused);

}  // namespace velmora
