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

// The RemoteDesktop portal of the session bus (GNOME, KDE), asked for at once on a thread of
// its own; XTest until the session runs and whenever the portal is missing, refused or gone,
// which the keyboard logs and reports through input_notice and one desktop notification.
std::unique_ptr<Keyboard> make_portal_keyboard(KeyboardLog log);

}  // namespace velmora
