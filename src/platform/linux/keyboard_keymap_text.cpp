#include "platform/linux/keyboard_keymap_text.h"

#include <xkbcommon/xkbcommon.h>

#include <array>
#include <string_view>

namespace velmora {
namespace {

// Real modifier masks, fixed by XKB: the state the client reports is in these bits.
constexpr std::uint32_t kShift = 1u << 0;
constexpr std::uint32_t kLock = 1u << 1;
constexpr std::uint32_t kControl = 1u << 2;
constexpr std::uint32_t kMod1 = 1u << 3;
constexpr std::uint32_t kMod2 = 1u << 4;
constexpr std::uint32_t kMod4 = 1u << 6;
constexpr std::uint32_t kMod5 = 1u << 7;

constexpr std::array<std::string_view, 8> kModifierNames = {
    "Shift", "Lock", "Control", "Mod1", "Mod2", "Mod3", "Mod4", "Mod5"};

std::string modifier_name(std::uint32_t mask) {
  for (size_t i = 0; i < kModifierNames.size(); ++i) {
    if (mask == (1u << i)) return std::string(kModifierNames[i]);
  }
  return {};
}

std::string keysym_name(std::uint32_t keysym) {
  char name[64];
  if (xkb_keysym_get_name(keysym, name, sizeof name) <= 0) return "NoSymbol";
  return name;
}

}  // namespace

std::optional<ModifierRole> modifier_role(std::uint32_t keysym) {
  switch (keysym) {
    case XKB_KEY_Shift_L:
    case XKB_KEY_Shift_R:
      return ModifierRole{kShift, false};
    case XKB_KEY_Control_L:
    case XKB_KEY_Control_R:
      return ModifierRole{kControl, false};
    // The usual layouts put Alt and Meta on Mod1, Super and Hyper on Mod4, AltGr on Mod5;
    // applications read these bits for their shortcuts.
    case XKB_KEY_Alt_L:
    case XKB_KEY_Alt_R:
    case XKB_KEY_Meta_L:
    case XKB_KEY_Meta_R:
      return ModifierRole{kMod1, false};
    case XKB_KEY_Super_L:
    case XKB_KEY_Super_R:
    case XKB_KEY_Hyper_L:
    case XKB_KEY_Hyper_R:
      return ModifierRole{kMod4, false};
    case XKB_KEY_ISO_Level3_Shift:
      return ModifierRole{kMod5, false};
    case XKB_KEY_Caps_Lock:
      return ModifierRole{kLock, true};
    case XKB_KEY_Num_Lock:
      return ModifierRole{kMod2, true};
    default:
      return std::nullopt;
  }
}

std::string xkb_keymap_text(std::span<const KeymapKey> keys) {
  std::string out = "xkb_keymap {\nxkb_keycodes \"velmora\" {\n  minimum = 8;\n  maximum = 255;\n";
  // Names of at most four characters: Xwayland hands the keymap on to X clients, whose key
  // names are limited to four.
  for (const KeymapKey& key : keys) {
    out += "  <I" + std::to_string(key.keycode) + "> = " + std::to_string(key.keycode) + ";\n";
  }
  out +=
      "};\n"
      "xkb_types \"velmora\" {\n"
      "  type \"ONE_LEVEL\" { modifiers = none; level_name[Level1] = \"Any\"; };\n"
      "  type \"TWO_LEVEL\" { modifiers = Shift; map[Shift] = Level2;\n"
      "    level_name[Level1] = \"Base\"; level_name[Level2] = \"Shift\"; };\n"
      "};\n"
      "xkb_compat \"velmora\" {\n};\n"
      "xkb_symbols \"velmora\" {\n";
  std::string modifier_map;
  for (const KeymapKey& key : keys) {
    const std::string name = "<I" + std::to_string(key.keycode) + ">";
    // A Wayland client repeats a held key by itself unless the keymap says the key does not
    // repeat; a combination held on the pad must arrive once.
    // A letter gets its capital on the Shift level, so that a combination with Shift
    // reads as it does on a real keyboard; text is typed with no modifier reported.
    const std::uint32_t upper = xkb_keysym_to_upper(key.keysym);
    const bool two_levels = upper != key.keysym && modifier_role(key.keysym) == std::nullopt;
    out += "  key " + name + " { repeat = false, type = \"" +
           (two_levels ? "TWO_LEVEL" : "ONE_LEVEL") + "\", symbols[Group1] = [ " +
           keysym_name(key.keysym) + (two_levels ? ", " + keysym_name(upper) : "") + " ]";
    if (const std::optional<ModifierRole> role = modifier_role(key.keysym)) {
      const std::string mod = modifier_name(role->mask);
      out += ", actions[Group1] = [ " + std::string(role->locks ? "LockMods" : "SetMods") +
             "(modifiers=" + mod + ") ]";
      modifier_map += "  modifier_map " + mod + " { " + name + " };\n";
    }
    out += " };\n";
  }
  out += modifier_map;
  out += "};\n};\n";
  return out;
}

std::uint32_t keysym_for_code_point(std::uint32_t c) {
  switch (c) {
    case '\n':
    case '\r':
      return XKB_KEY_Return;
    case '\t':
      return XKB_KEY_Tab;
    case 0x08:
      return XKB_KEY_BackSpace;
    case 0x1b:
      return XKB_KEY_Escape;
    case 0x7f:
      return XKB_KEY_Delete;
    default:
      return xkb_utf32_to_keysym(c);
  }
}

}  // namespace velmora
