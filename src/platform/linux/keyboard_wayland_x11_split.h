#pragma once
// A Wayland session's keyboard that types into X11 windows (through Xwayland) with XTest.
#include <memory>

#include "actions/keyboard.h"

namespace velmora {

// The native keyboard, joined with XTest for the strokes that start while an X11 window has
// the focus; the native keyboard alone when there is no X display.
std::unique_ptr<Keyboard> with_xtest_for_x11_windows(std::unique_ptr<Keyboard> native, KeyboardLog log);

}  // namespace velmora
