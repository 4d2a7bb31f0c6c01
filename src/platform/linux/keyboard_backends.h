#pragma once
// The Linux keyboard backends that make_system_keyboard chooses between.
#include <memory>

#include "actions/keyboard.h"

namespace velmora {

// XTest on the X display of DISPLAY (Xwayland in a Wayland session), opened at first use.
std::unique_ptr<Keyboard> make_xtest_keyboard(KeyboardLog log);

// A virtual keyboard of the Wayland compositor of WAYLAND_DISPLAY; none when there is no
// compositor to connect to or it does not offer zwp_virtual_keyboard_manager_v1.
std::unique_ptr<Keyboard> make_wayland_keyboard(KeyboardLog log);

}  // namespace velmora
