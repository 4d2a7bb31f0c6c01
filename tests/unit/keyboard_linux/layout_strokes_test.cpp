// Where the portal keyboard presses for a character or a shortcut, in keymaps compiled by
// libxkbcommon from the system's layouts as a compositor compiles them; each stroke is played
// through a fresh keyboard state, as the compositor will play it.
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/keyboard_desktop_layout.h"
#include "platform/linux/keyboard_keymap_text.h"
#include "platform/linux/keyboard_layout_strokes.h"
#include "code_points.h"
#include "xkb_handles.h"

namespace velmora {
namespace {

using Keymap = testing::XkbKeymap;
using testing::hex;
using testing::to_u32;

Keymap keymap_of(xkb_context* context, const char* layouts, const char* variants = "") {
  xkb_rule_names names{"evdev", "pc105", layouts, variants, ""};
  return Keymap(xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
}

std::string row_name(const char* layouts, xkb_layout_index_t group, xkb_keysym_t keysym) {
  char name[64];
  xkb_keysym_get_name(keysym, name, sizeof name);
  return std::string(layouts) + " group " + std::to_string(group) + " " + name;
}

class LayoutStrokes : public ::testing::Test {
 protected:
  // What the compositor types for the stroke while the group is locked.
  char32_t played(xkb_keymap* keymap, xkb_layout_index_t group, const LayoutStroke& stroke) {
    testing::XkbState state(xkb_state_new(keymap));
    xkb_state_update_mask(state.get(), 0, 0, 0, 0, 0, group);
    for (xkb_keycode_t k : stroke.held) xkb_state_update_key(state.get(), k, XKB_KEY_DOWN);
    return xkb_state_key_get_utf32(state.get(), stroke.key);
  }

  // The text as the portal keyboard types it: each character found in the group, as played.
  std::u32string typed(xkb_keymap* keymap, xkb_layout_index_t group, const std::string& text) {
    std::u32string out;
    for (char32_t c : to_u32(text)) {
      std::optional<LayoutStroke> stroke = stroke_for_keysym(keymap, group, keysym_for_code_point(c));
      if (!stroke && c >= 0x100) stroke = stroke_for_keysym(keymap, group, 0x01000000u | c);
      if (stroke) out.push_back(played(keymap, group, *stroke));
    }
    return out;
  }

  testing::XkbContext context_{xkb_context_new(XKB_CONTEXT_NO_FLAGS)};
};

TEST_F(LayoutStrokes, TextArrivesExactlyWithTheActiveGroupsCharactersOnly) {
  const std::string hi = "Hi@ ok Gr\xC3\xBC\xC3\x9F" "e";
  const std::string mixed = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC" "5 \xE2\x80\x94 \xE2\x9C\x93\xF0\x9F\x8E\x89 "
                            "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
  const std::string symbols = "yz@#<>|";
  struct Case {
    const char* name;
    const char* layouts;
    xkb_layout_index_t group;
    std::string text;
    std::string arrives;  // the characters the group has, in order
  } cases[] = {
      {"us", "us", 0, hi, "Hi@ ok Gre"},
      // The euro is on a key of its own beyond the main block (KEY_EURO) in every keymap.
      {"us: no umlauts, no dash, no Cyrillic", "us", 0, mixed, "Gre \xE2\x82\xAC" "5   "},
      {"us", "us", 0, symbols, symbols},
      {"de", "de", 0, hi, hi},
      // The dash is Shift+AltGr: level four.
      {"de: the dash on level four", "de", 0, mixed, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC" "5 \xE2\x80\x94  "},
      {"de: z and y, AltGr and shifted symbols", "de", 0, symbols, symbols},
      {"us,de with German active", "us,de", 1, hi, hi},
      {"us,de with German active", "us,de", 1, mixed, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC" "5 \xE2\x80\x94  "},
      {"us,de with German active", "us,de", 1, symbols, symbols},
      {"us,de with US active", "us,de", 0, hi, "Hi@ ok Gre"},
      {"de,us with US active", "de,us", 1, hi, "Hi@ ok Gre"},
      {"us,ru with Russian active: Latin letters are not on it", "us,ru", 1, mixed,
       " \xE2\x82\xAC" "5   \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.text);
    Keymap keymap = keymap_of(context_.get(), c.layouts);
    ASSERT_TRUE(keymap);
    EXPECT_EQ(hex(typed(keymap.get(), c.group, c.text)), hex(to_u32(c.arrives)));
  }
}

TEST_F(LayoutStrokes, OnlyLevelKeysAreHeldAndNoMoreThanTheLevelNeeds) {
  struct Case {
    const char* layouts;
    xkb_layout_index_t group;
    xkb_keysym_t keysym;
    std::size_t held;
  } cases[] = {
      {"us", 0, XKB_KEY_a, 0},
      {"us", 0, XKB_KEY_A, 1},
      {"de", 0, XKB_KEY_at, 1},
      {"de", 0, XKB_KEY_emdash, 2},
      {"us,de", 1, XKB_KEY_braceleft, 1},
      {"us,de", 1, XKB_KEY_udiaeresis, 0},
      {"us,de", 1, XKB_KEY_Return, 0},
      {"fr", 0, XKB_KEY_1, 1},
  };
  const xkb_keysym_t level_keys[] = {XKB_KEY_Shift_L, XKB_KEY_Shift_R, XKB_KEY_ISO_Level3_Shift,
                                     XKB_KEY_ISO_Level5_Shift, XKB_KEY_Mode_switch};
  for (const Case& c : cases) {
    SCOPED_TRACE(row_name(c.layouts, c.group, c.keysym));
    Keymap keymap = keymap_of(context_.get(), c.layouts);
    ASSERT_TRUE(keymap);
    std::optional<LayoutStroke> stroke = stroke_for_keysym(keymap.get(), c.group, c.keysym);
    ASSERT_TRUE(stroke);
    EXPECT_EQ(stroke->held.size(), c.held);
    for (xkb_keycode_t k : stroke->held) {
      const xkb_keysym_t* syms = nullptr;
      ASSERT_EQ(xkb_keymap_key_get_syms_by_level(keymap.get(), k, c.group, 0, &syms), 1);
      EXPECT_NE(std::find(std::begin(level_keys), std::end(level_keys), syms[0]), std::end(level_keys));
    }
  }
}

TEST_F(LayoutStrokes, AShortcutPressesTheKeyTheActiveGroupLabelsWithTheLetter) {
  constexpr xkb_keycode_t kKeyY = 21 + 8, kKeyZ = 44 + 8, kKeyC = 46 + 8, kKeyQ = 16 + 8, kKeyA = 30 + 8;
  struct Case {
    const char* layouts;
    xkb_layout_index_t group;
    xkb_keysym_t letter;
    std::optional<xkb_keycode_t> key;
  } cases[] = {
      {"us", 0, XKB_KEY_z, kKeyZ},
      {"de", 0, XKB_KEY_z, kKeyY},
      {"us,de", 1, XKB_KEY_z, kKeyY},
      {"us,de", 1, XKB_KEY_y, kKeyZ},
      {"us,de", 0, XKB_KEY_z, kKeyZ},
      {"de,us", 1, XKB_KEY_z, kKeyZ},
      // Russian has no Latin letters: the first group's key, which applications take as the letter.
      {"us,ru", 1, XKB_KEY_c, kKeyC},
      {"fr", 0, XKB_KEY_a, kKeyQ},
      {"us,fr", 1, XKB_KEY_q, kKeyA},
      {"us", 0, XKB_KEY_udiaeresis, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(row_name(c.layouts, c.group, c.letter));
    Keymap keymap = keymap_of(context_.get(), c.layouts);
    ASSERT_TRUE(keymap);
    EXPECT_EQ(shortcut_key(keymap.get(), c.group, c.letter), c.key);
  }
}

TEST(GnomeInputSources, TheActiveGroupIsTheMostRecentKeyboardLayoutsPlaceInTheKeymap) {
  const InputSource us{"xkb", "us"}, de{"xkb", "de"}, fr{"xkb", "fr"}, ru{"xkb", "ru"}, gr{"xkb", "gr"},
      anthy{"ibus", "anthy"};
  struct Case {
    const char* name;
    std::vector<InputSource> sources;
    std::vector<InputSource> most_recent;
    std::uint32_t groups;
    std::optional<std::uint32_t> group;
  } cases[] = {
      {"never switched: the first source", {us, de}, {}, 2, 0},
      {"German used last", {us, de}, {de, us}, 2, 1},
      {"US used last", {us, de}, {us, de}, 2, 0},
      {"an input method does not take a group", {anthy, us, de}, {de, anthy, us}, 2, 1},
      {"an input method used last: the most recent layout", {us, anthy, de}, {anthy, de, us}, 2, 1},
      {"a removed source used last", {us, de}, {fr, de, us}, 2, 1},
      {"the fifth layout is the first of the next keymap", {us, de, fr, ru, gr}, {gr, us}, 1, 0},
      {"no keyboard layout among the sources", {anthy}, {anthy}, 1, std::nullopt},
      {"the keymap has fewer groups than the sources say", {us, de}, {de}, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gnome_active_group(c.sources, c.most_recent, c.groups), c.group);
  }
}

}  // namespace
}  // namespace velmora
