#pragma once
// The XKB keymap a virtual keyboard uploads: every key types its one keysym (a letter's
// capital with Shift), and no key repeats.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velmora {

struct KeymapKey {
  std::uint32_t keycode = 0;  // XKB key code, 8..255
  std::uint32_t keysym = 0;
};

// What a modifier keysym does in the keymap: the real modifier mask it sets while held, and
// whether it also locks (toggles the same mask on press).
struct ModifierRole {
  std::uint32_t mask = 0;
  bool locks = false;
};

// The role of a modifier keysym; none for every other keysym.
std::optional<ModifierRole> modifier_role(std::uint32_t keysym);

// The keysym that types a code point; control characters a keyboard types (line feed, tab,
// backspace, escape, delete) get the keys that type them.
std::uint32_t keysym_for_code_point(std::uint32_t code_point);

// The keymap in XKB text form (format XKB_V1) for the given keys. Key codes must be unique.
std::string xkb_keymap_text(std::span<const KeymapKey> keys);

}  // namespace velmora
