#pragma once
// Puts back on the X server what a dead instance of the program left changed there, as far
// as it is still as that instance left it: a change the user has made since stays.
#include <X11/Xlib.h>

#include "platform/linux/keyboard_x11_journal.h"

namespace velmora::x11 {

// Keys still down go up (through XTest, so a key the user holds on a real keyboard stays
// down), repeat switched off comes back on, spare keycodes that carry only our keysyms are
// emptied, and a Caps Lock switched off for typing is locked again. Waits until the server
// has done it all.
void put_back(Display* display, const ServerChanges& left);

// The server's per-key auto-repeat bit through XKB; nullopt without XKB.
std::optional<bool> key_repeats(Display* display, unsigned keycode);
// Sets the bit; answers whether it was changed (false when it already was as asked).
bool set_key_repeat(Display* display, unsigned keycode, bool on);

}  // namespace velmora::x11
