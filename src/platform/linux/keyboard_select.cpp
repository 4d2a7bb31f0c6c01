// The one place where the Linux keyboard backend is chosen.
#include <cstdlib>

#include "platform/linux/keyboard_backends.h"

namespace velmora {

std::unique_ptr<Keyboard> make_system_keyboard(KeyboardLog log) {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland == nullptr || *wayland == '\0') return make_xtest_keyboard(std::move(log));
  if (std::unique_ptr<Keyboard> keyboard = make_wayland_keyboard(log)) {
    if (log) log("Wayland session: key input goes through the compositor's virtual keyboard.");
    return keyboard;
  }
  // GNOME and KDE: the portal, or XTest on Xwayland, which passes input to X clients only (it
  // has no way to reach the compositor); the portal keyboard says which.
  return make_portal_keyboard(std::move(log));
}

}  // namespace velmora
