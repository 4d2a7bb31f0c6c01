#pragma once
// Where a keysym is typed in one group of a compositor's keymap: on which key, with which
// level keys held. A desktop that takes key codes then types every level exactly, where its
// own keysym call types a level-four keysym (Shift+AltGr, "—" on German) as the key's first.
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace velmora {

struct LayoutStroke {
  std::vector<xkb_keycode_t> held;  // level keys (Shift, AltGr, level five), pressed in order
  xkb_keycode_t key = 0;            // XKB key code: the evdev code plus 8
  bool operator==(const LayoutStroke&) const = default;
};

// The stroke with the fewest held keys that types the keysym while `group` is active and no
// modifier is latched or locked; none when the group has it on no key. Only Shift and the
// level-three and level-five shifts are ever held: they change no application state.
std::optional<LayoutStroke> stroke_for_keysym(xkb_keymap* keymap, xkb_layout_index_t group, xkb_keysym_t keysym);

// The key a shortcut presses for this keysym while `group` is active: the key that carries it
// there (lowest level first), else in the first other group that has it, as applications take
// a Latin letter from another group when the active one (Russian) has none; none when no key
// has it.
std::optional<xkb_keycode_t> shortcut_key(xkb_keymap* keymap, xkb_layout_index_t group, xkb_keysym_t keysym);

}  // namespace velmora
