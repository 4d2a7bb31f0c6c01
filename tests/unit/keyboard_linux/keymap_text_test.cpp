// The virtual keyboard's keymap, compiled by libxkbcommon as the compositor and every
// client compile it.
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/keyboard_keymap_text.h"
#include "xkb_handles.h"

namespace velmora {
namespace {

using testing::StateDeleter;
using Keymap = testing::XkbKeymap;

// Compiles the text from xkb_keymap_text with libxkbcommon and checks what the resulting keymap
// does. Each test builds KeymapKey entries, turns them into text and passes that through
// compile_as_client_sees, so the assertions hold for a keymap that was compiled, serialised and
// compiled again. The first two tests take their keys and expected results from kCases, using the
// same index for both; the last fills the key code range from 9 to 255. The fixture's context does
// the compiling for each test.
class KeymapTextTest : public ::testing::Test {
 protected:
  // Yields null when libxkbcommon rejects the text, so callers must check before using the keymap.
  Keymap compile(const std::string& text) {
    return Keymap(xkb_keymap_new_from_string(context_.get(), text.c_str(),
                                             XKB_KEYMAP_FORMAT_TEXT_V1,
                                             XKB_KEYMAP_COMPILE_NO_FLAGS));
  }
  // Clients receive the compositor's own serialisation of the uploaded keymap.
  Keymap compile_as_client_sees(const std::string& text) {
    // A failed first compile stops here, since there would be no keymap to serialise; the tests
    // then see the same null as for a failed second compile.
    Keymap uploaded = compile(text);
    if (!uploaded) return nullptr;
    // The library allocates this string and the caller must free it. That can happen as soon as
    // the second compile returns, because the keymap keeps no pointer into the text.
    char* again = xkb_keymap_get_as_string(uploaded.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
    Keymap forwarded = compile(again);
    free(again);
    return forwarded;
  }

  testing::XkbContext context_{
      // The keymap includes nothing, so it must compile without the system's XKB files.
      xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES |
                                                     XKB_CONTEXT_NO_ENVIRONMENT_NAMES))};
};

struct KeyCase {
  const char* name;
  std::uint32_t keysym;
  std::uint32_t with_shift;  // what the key types while Shift is down
  // Both masks use the real modifier bits: 0 Shift, 1 Lock, 2 Control, 3 Mod1, 4 Mod2 and 6 Mod4.
  // Left Alt is thus 1 << 3 = 8.
  std::uint32_t depressed;  // real modifiers while the key is held
  std::uint32_t locked;     // real modifiers locked after a press and release
};

// Keysyms above 0x01000000 carry a Unicode code point in the rest of the value: 0x0101f389 is
// U+1F389. Only the lower-case letters differ under Shift, such as 0xfc becoming 0xdc.
const std::vector<KeyCase> kCases = {
    {"letter", 'a', 'A', 0, 0},
    {"capital letter", 'A', 'A', 0, 0},
    {"digit", '1', '1', 0, 0},
    {"Latin-1 letter", 0xfc /* udiaeresis */, 0xdc, 0, 0},
    {"legacy keysym", XKB_KEY_EuroSign, XKB_KEY_EuroSign, 0, 0},
    {"Unicode keysym beyond the BMP", 0x0101f389, 0x0101f389, 0, 0},
    {"Return", XKB_KEY_Return, XKB_KEY_Return, 0, 0},
    {"F12", XKB_KEY_F12, XKB_KEY_F12, 0, 0},
    {"left Shift", XKB_KEY_Shift_L, XKB_KEY_Shift_L, 1u << 0, 0},
    {"right Control", XKB_KEY_Control_R, XKB_KEY_Control_R, 1u << 2, 0},
    {"left Alt", XKB_KEY_Alt_L, XKB_KEY_Alt_L, 1u << 3, 0},
    {"left Super", XKB_KEY_Super_L, XKB_KEY_Super_L, 1u << 6, 0},
    {"Caps Lock", XKB_KEY_Caps_Lock, XKB_KEY_Caps_Lock, 1u << 1, 1u << 1},
    {"Num Lock", XKB_KEY_Num_Lock, XKB_KEY_Num_Lock, 1u << 4, 1u << 4},
};

std::vector<KeymapKey> keys_of_cases() {
  std::vector<KeymapKey> keys;
  // Codes run upwards from 9 in the order of kCases, so keys[i] belongs to kCases[i]; "digit", the
  // third case, gets 11.
  std::uint32_t keycode = 9;
  for (const KeyCase& c : kCases) keys.push_back({keycode++, c.keysym});
  return keys;
}

TEST_F(KeymapTextTest, EveryKeyTypesItsKeysymAndNeverRepeats) {
  const std::vector<KeymapKey> keys = keys_of_cases();
  Keymap keymap = compile_as_client_sees(xkb_keymap_text(keys));
  ASSERT_NE(keymap, nullptr) << xkb_keymap_text(keys);
  std::unique_ptr<xkb_state, StateDeleter> plain(xkb_state_new(keymap.get()));
  // Control and Alt choose no level: a shortcut sees the key's own keysym.
  std::unique_ptr<xkb_state, StateDeleter> shortcut(xkb_state_new(keymap.get()));
  xkb_state_update_mask(shortcut.get(), (1u << 2) | (1u << 3), 0, 0, 0, 0, 0);
  std::unique_ptr<xkb_state, StateDeleter> shifted(xkb_state_new(keymap.get()));
  // Shift is held together with Control, which shows that Control does not disturb the choice of
  // the shifted level either.
  xkb_state_update_mask(shifted.get(), (1u << 0) | (1u << 2), 0, 0, 0, 0, 0);
  for (size_t i = 0; i < kCases.size(); ++i) {
    SCOPED_TRACE(kCases[i].name);
    const std::uint32_t keycode = keys[i].keycode;
    EXPECT_EQ(xkb_state_key_get_one_sym(plain.get(), keycode), kCases[i].keysym);
    EXPECT_EQ(xkb_state_key_get_one_sym(shortcut.get(), keycode), kCases[i].keysym);
    EXPECT_EQ(xkb_state_key_get_one_sym(shifted.get(), keycode), kCases[i].with_shift);
    EXPECT_EQ(xkb_keymap_key_repeats(keymap.get(), keycode), 0);
  }
}

TEST_F(KeymapTextTest, ModifierKeysSetTheBitsClientsReadForTheirNames) {
  const std::vector<KeymapKey> keys = keys_of_cases();
  Keymap keymap = compile_as_client_sees(xkb_keymap_text(keys));
  ASSERT_NE(keymap, nullptr);
  for (size_t i = 0; i < kCases.size(); ++i) {
    SCOPED_TRACE(kCases[i].name);
    // A fresh state for each key keeps a lock set by Caps Lock or Num Lock from showing up in the
    // next case.
    std::unique_ptr<xkb_state, StateDeleter> state(xkb_state_new(keymap.get()));
    xkb_state_update_key(state.get(), keys[i].keycode, XKB_KEY_DOWN);
    EXPECT_EQ(xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED), kCases[i].depressed);
    xkb_state_update_key(state.get(), keys[i].keycode, XKB_KEY_UP);
    // Read after the release: Caps Lock leaves 1 << 1 behind, while an ordinary modifier such as
    // Shift leaves 0.
    EXPECT_EQ(xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_LOCKED), kCases[i].locked);
    const std::optional<ModifierRole> role = modifier_role(kCases[i].keysym);
    // modifier_role must agree with the compiled keymap; a key without a role counts as mask 0.
    EXPECT_EQ(role ? role->mask : 0, kCases[i].depressed);
    EXPECT_EQ(role && role->locks ? role->mask : 0, kCases[i].locked);
  }
  // Applications look modifiers up by name; the masks reported must mean the same to them.
  const std::vector<std::pair<const char*, std::uint32_t>> names = {
      {XKB_MOD_NAME_SHIFT, XKB_KEY_Shift_L}, {XKB_MOD_NAME_CTRL, XKB_KEY_Control_L},
      {XKB_MOD_NAME_ALT, XKB_KEY_Alt_L},     {XKB_MOD_NAME_LOGO, XKB_KEY_Super_L},
      {XKB_MOD_NAME_CAPS, XKB_KEY_Caps_Lock}, {XKB_MOD_NAME_NUM, XKB_KEY_Num_Lock}};
  for (const auto& [name, keysym] : names) {
    SCOPED_TRACE(name);
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap.get(), name);
    ASSERT_NE(index, XKB_MOD_INVALID);
    // The index is a bit position, so Control at index 2 must match a role mask of 4.
    EXPECT_EQ(1u << index, modifier_role(keysym)->mask);
  }
}

TEST_F(KeymapTextTest, AFullKeymapOfEveryKeyCodeCompiles) {
  std::vector<KeymapKey> keys;
  // CJK ideographs: letters without case, one level each.
  for (std::uint32_t keycode = 9; keycode <= 255; ++keycode) {
    // Adding the key code makes each keysym distinct: key code 9 gets 0x01004e09, and 255 gets
    // 0x01004eff.
    keys.push_back({keycode, 0x01000000u + 0x4e00 + keycode});
  }
  Keymap keymap = compile_as_client_sees(xkb_keymap_text(keys));
  ASSERT_NE(keymap, nullptr);
  for (const KeymapKey& key : keys) {
    const xkb_keysym_t* syms = nullptr;
    // Layout 0, level 0 must hold exactly one keysym; the assertion also guards the read of
    // syms[0], as syms stays null when there is none.
    ASSERT_EQ(xkb_keymap_key_get_syms_by_level(keymap.get(), key.keycode, 0, 0, &syms), 1);
    EXPECT_EQ(syms[0], key.keysym) << "key code " << key.keycode;
  }
}

}  // namespace
}  // namespace velmora
