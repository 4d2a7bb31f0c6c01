#pragma once
// A copy of the server's XKB keyboard description that answers where a keysym is typed: on
// which key, in which group, at which shift level, and with which modifier keys held.
#include <X11/Xlib.h>
#include <X11/XKBlib.h>

#include <array>
#include <optional>

namespace velmora::xkb {

// A key and the real modifiers that must be held for it to type a keysym.
struct KeyStroke {
  unsigned keycode = 0;
  unsigned modifiers = 0;  // real modifier mask (ShiftMask, Mod5Mask, ...)
};

class Keymap {
 public:
  Keymap() = default;
  ~Keymap() { reset(); }
  Keymap(const Keymap&) = delete;
  Keymap& operator=(const Keymap&) = delete;

  // Fetches the whole description; false when the server has no XKB.
  bool load(Display* display);
  bool loaded() const { return desc_ != nullptr; }
  void reset();

  // The stroke that types the keysym while the group is active and the locked modifiers
  // (other than Caps Lock, which the caller switches off) stay on. Only Shift and the
  // level-three and level-five shifts are ever pressed: they change no application state.
  // Dead keysyms are never searched for, so a dead key is never chosen.
  std::optional<KeyStroke> find(KeySym keysym, int group, unsigned locked_modifiers) const;

  // The key that carries this keysym for a shortcut while `active_group` is the keyboard's
  // group: the key that has it in that group (lowest level first), else in the first other
  // group that has it, as applications fall back to another group for a letter the active
  // one lacks (Ctrl+C under Russian); 0 when no key has it.
  unsigned shortcut_keycode(KeySym keysym, int active_group = 0) const;

  // The keysym at the group's level of the key; NoSymbol when it has none there.
  KeySym symbol(unsigned keycode, int group, int level) const;

  // Whether the key has no symbol at all in any group.
  bool is_empty(unsigned keycode) const;

  // The key that sets the real modifier with this bit index (0 = Shift ... 7 = Mod5).
  unsigned modifier_keycode(int bit) const { return modifier_key_[static_cast<size_t>(bit)]; }

 private:
  int key_group(unsigned keycode, int group) const;
  std::optional<unsigned> modifiers_for_level(XkbKeyTypePtr type, int level,
                                              unsigned locked_modifiers) const;
  void find_modifier_keys();

  XkbDescPtr desc_ = nullptr;
  // For each real modifier bit: the key that sets it, or 0 when it is not one we press.
  std::array<unsigned, 8> modifier_key_{};
};

}  // namespace velmora::xkb
