/*
 * Answers keysym lookups from a local copy of the server's XKB key types, symbols and modifier
 * map. load fetches the copy and notes which keys can serve as shifts; find then weighs every key
 * and level by the modifiers it would take, while shortcut_keycode looks for the key alone and
 * ignores modifiers. The copy does not follow layout changes, so the caller has to load it again
 * after one. Without a copy the lookups return an empty result rather than fail.
 */
#include "keyboard_xkb_keymap.h"

#include <bit>

namespace velmora::xkb {
namespace {

constexpr KeySym kShiftL = 0xffe1;            // XK_Shift_L
constexpr KeySym kShiftR = 0xffe2;            // XK_Shift_R
constexpr KeySym kLevel3Shift = 0xfe03;       // XK_ISO_Level3_Shift
constexpr KeySym kLevel5Shift = 0xfe11;       // XK_ISO_Level5_Shift

// A dead key types nothing by itself but alters the next character, so find turns these keysyms
// away before it looks at any key.
bool is_dead(KeySym k) { return k >= 0xfe50 && k <= 0xfe8f; }

}  // namespace

bool Keymap::load(Display* display) {
  // The old copy is freed first, so a failed fetch leaves the object unloaded instead of holding
  // an outdated layout.
  reset();
  desc_ = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
  if (desc_ != nullptr) find_modifier_keys();
  return desc_ != nullptr;
}

void Keymap::reset() {
  if (desc_ != nullptr) XkbFreeKeyboard(desc_, 0, True);
  desc_ = nullptr;
  modifier_key_.fill(0);
}

void Keymap::find_modifier_keys() {
  modifier_key_.fill(0);
  if (desc_->map == nullptr || desc_->map->modmap == nullptr) return;
  for (int kc = desc_->min_key_code; kc <= desc_->max_key_code; ++kc) {
    const unsigned mods = desc_->map->modmap[kc];
    // A key without groups has no symbols, so there is no first entry to read.
    if (mods == 0 || XkbKeyNumGroups(desc_, kc) == 0) continue;
    const KeySym sym = XkbKeySymEntry(desc_, kc, 0, 0);
    // Alt, Control, Super or Num Lock would change what the application does with the key.
    if (sym != kShiftL && sym != kShiftR && sym != kLevel3Shift && sym != kLevel5Shift) continue;
    for (int bit = 0; bit < 8; ++bit) {
      // The first key found for a bit is kept, so the lowest keycode wins when, say, both Shift
      // keys set the same modifier. One key may serve several bits.
      if ((mods & (1u << bit)) != 0 && modifier_key_[static_cast<size_t>(bit)] == 0) {
        modifier_key_[static_cast<size_t>(bit)] = static_cast<unsigned>(kc);
      }
    }
  }
}

// The group the server uses for this key when `group` is the keyboard's group: a key with
// fewer groups wraps, clamps or redirects as its own settings say.
int Keymap::key_group(unsigned keycode, int group) const {
  const int count = XkbKeyNumGroups(desc_, keycode);
  if (count == 0) return -1;
  if (group < count) return group;
  const unsigned info = XkbKeyGroupInfo(desc_, keycode);
  switch (XkbOutOfRangeGroupAction(info)) {
    case XkbRedirectIntoRange: {
      const int g = XkbOutOfRangeGroupNumber(info);
      return g < count ? g : 0;
    }
    case XkbClampIntoRange:
      return count - 1;
    default:
      return group % count;
  }
}

// The modifiers to press so that the key type selects `level`, given the locked modifiers
// the server adds by itself; nothing when the level needs a modifier we do not press.
std::optional<unsigned> Keymap::modifiers_for_level(XkbKeyTypePtr type, int level,
                                                    unsigned locked_modifiers) const {
  // Mirrors the XKB rule: modifiers outside the type's mask are ignored, the rest must match an
  // active entry exactly, and no match means level 0.
  auto level_of = [type](unsigned mods) {
    const unsigned relevant = mods & type->mods.mask;
    for (int i = 0; i < type->map_count; ++i) {
      const XkbKTMapEntryRec& e = type->map[i];
      if (e.active && e.mods.mask == relevant) return static_cast<int>(e.level);
    }
    return 0;
  };
  unsigned pressable = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if (modifier_key_[static_cast<size_t>(bit)] != 0) pressable |= 1u << bit;
  }
  std::optional<unsigned> best;
  auto consider = [&](unsigned mods) {
    if ((mods & ~pressable) != 0) return;
    // Tested together with the locked modifiers, as the server will see them, though only mods is
    // returned for pressing.
    if (level_of(mods | locked_modifiers) != level) return;
    if (!best || std::popcount(mods) < std::popcount(*best)) best = mods;
  };
  consider(0);
  for (int i = 0; i < type->map_count; ++i) {
    const XkbKTMapEntryRec& e = type->map[i];
    // Locked modifiers need no press. Suppose Mod2 is locked and the type maps Mod2 to level 1 and
    // Shift+Mod2 to level 0: level 1 needs nothing, while level 0 fails with no modifiers and then
    // succeeds with Shift alone.
    if (e.active && e.level == level) consider(e.mods.mask & ~locked_modifiers);
  }
  return best;
}

// Prefers the fewest modifiers, then the lowest level; on a full tie the lowest keycode stays,
// since a later key must be strictly better.
std::optional<KeyStroke> Keymap::find(KeySym keysym, int group, unsigned locked_modifiers) const {
  if (desc_ == nullptr || keysym == NoSymbol || is_dead(keysym)) return std::nullopt;
  std::optional<KeyStroke> best;
  int best_level = 0;
  for (int kc = desc_->min_key_code; kc <= desc_->max_key_code; ++kc) {
    const int g = key_group(static_cast<unsigned>(kc), group);
    if (g < 0) continue;
    XkbKeyTypePtr type = XkbKeyKeyType(desc_, kc, g);
    const int width = XkbKeyGroupsWidth(desc_, kc);
    // The symbol table is laid out by the key's width, so a level beyond it would read a
    // neighbouring group's entry or past the key.
    for (int level = 0; level < type->num_levels && level < width; ++level) {
      if (XkbKeySymEntry(desc_, kc, level, g) != keysym) continue;
      const std::optional<unsigned> mods = modifiers_for_level(type, level, locked_modifiers);
      if (!mods) continue;
      const bool better = !best || std::popcount(*mods) < std::popcount(best->modifiers) ||
                          (std::popcount(*mods) == std::popcount(best->modifiers) && level < best_level);
      if (better) {
        best = KeyStroke{static_cast<unsigned>(kc), *mods};
        best_level = level;
      }
    }
  }
  return best;
}

unsigned Keymap::shortcut_keycode(KeySym keysym, int active_group) const {
  if (desc_ == nullptr || keysym == NoSymbol) return 0;
  auto in_group = [&](int g) {
    unsigned found = 0;
    int found_level = 0;
    for (int kc = desc_->min_key_code; kc <= desc_->max_key_code; ++kc) {
      // A key lacking this group is skipped, not wrapped as in key_group; the search through the
      // other groups below can still find it.
      if (g >= XkbKeyNumGroups(desc_, kc)) continue;
      const int width = XkbKeyGroupWidth(desc_, kc, g);
      for (int level = 0; level < width; ++level) {
        if (XkbKeySymEntry(desc_, kc, level, g) != keysym) continue;
        if (found == 0 || level < found_level) {
          found = static_cast<unsigned>(kc);
          found_level = level;
        }
        // Levels are tried in ascending order, so a later match on the same key could not be
        // lower.
        break;
      }
    }
    return found;
  };
  // An active group outside the valid range is not searched; the loop below then covers all groups
  // from 0 up.
  if (active_group >= 0 && active_group < XkbNumKbdGroups) {
    if (const unsigned found = in_group(active_group); found != 0) return found;
  }
  for (int g = 0; g < XkbNumKbdGroups; ++g) {
    if (g == active_group) continue;
    if (const unsigned found = in_group(g); found != 0) return found;
  }
  return 0;
}

KeySym Keymap::symbol(unsigned keycode, int group, int level) const {
  if (desc_ == nullptr) return NoSymbol;
  const int kc = static_cast<int>(keycode);
  if (kc < desc_->min_key_code || kc > desc_->max_key_code) return NoSymbol;
  // The group is taken literally, without the wrapping of key_group. The check comes first because
  // XkbKeySymEntry does no bounds check.
  if (group >= XkbKeyNumGroups(desc_, kc) || level >= XkbKeyGroupWidth(desc_, kc, group)) return NoSymbol;
  return XkbKeySymEntry(desc_, kc, level, group);
}

bool Keymap::is_empty(unsigned keycode) const {
  // With no copy loaded, or a keycode out of range, the answer is false, so an unknown key is not
  // reported as free. A key with no groups at all counts as empty.
  if (desc_ == nullptr) return false;
  const int kc = static_cast<int>(keycode);
  if (kc < desc_->min_key_code || kc > desc_->max_key_code) return false;
  for (int g = 0; g < XkbKeyNumGroups(desc_, kc); ++g) {
    for (int level = 0; level < XkbKeyGroupWidth(desc_, kc, g); ++level) {
      if (XkbKeySymEntry(desc_, kc, level, g) != NoSymbol) return false;
    }
  }
  return true;
}

}  // namespace velmora::xkb
