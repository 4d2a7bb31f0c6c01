#include "platform/linux/keyboard_x11_restore.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

#include <optional>
#include <vector>

namespace velmora::x11 {
namespace {

bool key_is_down(const char (&keys)[32], unsigned keycode) { return (keys[keycode / 8] >> (keycode % 8)) & 1; }

// Only our own binding is taken off: the key carries one keysym of ours at every level, as a
// binding of ours does, and nothing else. A key of the layout (a, A) never looks like that.
bool holds_our_binding(Display* display, unsigned keycode, const std::set<unsigned long>& ours) {
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(keycode), 1, &per);
  if (syms == nullptr) return false;
  KeySym bound = NoSymbol;
  bool one = true;
  for (int i = 0; i < per; ++i) {
    if (syms[i] == NoSymbol) continue;
    if (bound == NoSymbol) bound = syms[i];
    one = one && syms[i] == bound;
  }
  XFree(syms);
  return bound != NoSymbol && one && ours.count(bound) > 0;
}

}  // namespace

std::optional<bool> key_repeats(Display* display, unsigned keycode) {
  XkbDescPtr desc = XkbAllocKeyboard();
  if (desc == nullptr) return std::nullopt;
  desc->device_spec = XkbUseCoreKbd;
  std::optional<bool> on;
  if (XkbGetControls(display, XkbPerKeyRepeatMask, desc) == Success && desc->ctrls != nullptr) {
    on = ((desc->ctrls->per_key_repeat[keycode / 8] >> (keycode % 8)) & 1) != 0;
  }
  XkbFreeKeyboard(desc, 0, True);
  return on;
}

// Through the XKB controls rather than the core request: the core one also marks the key's
// repeat as explicitly set in the keymap, which would then differ from the user's.
bool set_key_repeat(Display* display, unsigned keycode, bool on) {
  XkbDescPtr desc = XkbAllocKeyboard();
  if (desc == nullptr) return false;
  desc->device_spec = XkbUseCoreKbd;
  bool changed = false;
  if (XkbGetControls(display, XkbPerKeyRepeatMask, desc) == Success && desc->ctrls != nullptr) {
    unsigned char& bits = desc->ctrls->per_key_repeat[keycode / 8];
    const auto bit = static_cast<unsigned char>(1u << (keycode % 8));
    if (((bits & bit) != 0) != on) {
      bits = on ? static_cast<unsigned char>(bits | bit) : static_cast<unsigned char>(bits & ~bit);
      XkbSetControls(display, XkbPerKeyRepeatMask, desc);
      changed = true;
    }
  }
  XkbFreeKeyboard(desc, 0, True);
  return changed;
}

void put_back(Display* display, const ServerChanges& left) {
  int min_keycode = 8, max_keycode = 255;
  XDisplayKeycodes(display, &min_keycode, &max_keycode);
  auto in_range = [&](unsigned k) {
    return k >= static_cast<unsigned>(min_keycode) && k <= static_cast<unsigned>(max_keycode);
  };
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  const bool xtest = XTestQueryExtension(display, &event_base, &error_base, &major, &minor);
  int opcode = 0, xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
  const bool xkb = XkbQueryExtension(display, &opcode, &event_base, &error_base, &xkb_major, &xkb_minor);
  // Keys first: a key on a spare keycode goes up while it still has its symbol.
  if (xtest && !left.keys_down.empty()) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    for (unsigned k : left.keys_down) {
      if (in_range(k) && key_is_down(keys, k)) XTestFakeKeyEvent(display, k, False, CurrentTime);
    }
  }
  if (xkb) {
    for (unsigned k : left.repeat_off) {
      if (in_range(k)) set_key_repeat(display, k, true);
    }
  }
  for (const auto& [k, keysyms] : left.spares) {
    const auto before = left.held_before.find(k);
    if (before == left.held_before.end() || !in_range(k) || !holds_our_binding(display, k, keysyms)) continue;
    std::vector<KeySym> held(before->second.begin(), before->second.end());
    if (held.empty()) held.push_back(NoSymbol);
    XChangeKeyboardMapping(display, static_cast<int>(k), static_cast<int>(held.size()), held.data(), 1);
  }
  if (xkb && left.caps_lock_off) {
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask) == 0) {
      XkbLockModifiers(display, XkbUseCoreKbd, LockMask, LockMask);
    }
  }
  XSync(display, False);
}

}  // namespace velmora::x11
