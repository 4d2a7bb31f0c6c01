/*
 * Checks how key names become key codes, first over the whole table and then by fixed examples.
 * The table test resolves each listed name and expects the codes of its own row, while sets catch
 * repeats across rows. The examples pin down what stored names press, including single characters
 * that have no row, and which near misses must stay unresolved.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "actions/combo_keys.h"

namespace velmora {
namespace {

TEST(ComboKeyTable, EveryNameResolvesToItsOwnRowAndNoColumnRepeats) {
  std::set<std::string_view> names;
  std::set<std::uint16_t> virtual_keys;
  std::set<std::uint32_t> keysyms;
  for (const ComboKeyRow& row : combo_key_table()) {
    SCOPED_TRACE(std::string(row.names[0]));
    // The first name is required and also labels the row in failure output; the other name places
    // may be blank and are skipped.
    ASSERT_FALSE(row.names[0].empty());
    EXPECT_LT(row.code.virtual_key, 0x100);
    EXPECT_NE(row.code.x_keysym, 0u);
    // insert reports false in second when the value was already there, which means that two rows
    // share a code.
    EXPECT_TRUE(virtual_keys.insert(row.code.virtual_key).second) << "virtual key repeated";
    EXPECT_TRUE(keysyms.insert(row.code.x_keysym).second) << "keysym repeated";
    for (std::string_view name : row.names) {
      if (name.empty()) continue;
      SCOPED_TRACE(std::string(name));
      // A name in two rows would resolve to only one of them, leaving the other unreachable by
      // that name.
      EXPECT_TRUE(names.insert(name).second) << "name in two rows";
      std::optional<ComboKey> key = resolve_combo_key(name);
      ASSERT_TRUE(key);
      EXPECT_EQ(key->kind, ComboKey::Kind::kNamed);
      EXPECT_EQ(key->named, row.code);
    }
  }
}

TEST(ComboKeyNames, ResolveToTheKeysTheyPress) {
  struct Case {
    std::string name;
    std::uint16_t virtual_key;  // 0 for a character key
    char character;
  } cases[] = {
      // What the configuration window stores for its mapped keys.
      {"LEFT_CONTROL", 0x11, 0}, {"LEFT_SHIFT", 0x10, 0}, {"LEFT_ALT", 0x12, 0},
      {"LEFT_GUI", 0x5B, 0}, {"SPACE", 0x20, 0}, {"UP_ARROW", 0x26, 0},
      {"DOWN_ARROW", 0x28, 0}, {"LEFT_ARROW", 0x25, 0}, {"RIGHT_ARROW", 0x27, 0},
      {"ESCAPE", 0x1B, 0}, {"ENTER", 0x0D, 0}, {"BACKSPACE", 0x08, 0}, {"TAB", 0x09, 0},
      {"DELETE", 0x2E, 0}, {"HOME", 0x24, 0}, {"END", 0x23, 0}, {"PAGEUP", 0x21, 0},
      {"PAGEDOWN", 0x22, 0},
      // Other keys it stores as their upper-cased key text.
      {"INSERT", 0x2D, 0}, {"F1", 0x70, 0}, {"F5", 0x74, 0}, {"F12", 0x7B, 0},
      {"A", 0, 'A'}, {"Z", 0, 'Z'}, {"0", 0, '0'}, {"9", 0, '9'}, {",", 0, ','},
      {"/", 0, '/'}, {"`", 0, '`'}, {" ", 0, ' '},
      // Upper-casing first.
      {"left_control", 0x11, 0}, {"Enter", 0x0D, 0}, {"right_shift", 0x10, 0},
      {"f1", 0x70, 0}, {"c", 0, 'C'}, {"RIGHT_GUI", 0x5B, 0}, {"meta", 0x5B, 0},
      {"RETURN", 0x0D, 0}, {"ArrowUp", 0x26, 0},
      // The dotless i upper-cases to the one ASCII letter I.
      {"\xC4\xB1", 0, 'I'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ComboKey> key = resolve_combo_key(c.name);
    ASSERT_TRUE(key);
    // Zero marks a character key: the row {"c", 0, 'C'} expects kind kCharacter and the upper-case
    // letter, while {"Enter", 0x0D, 0} expects a named key with that code.
    if (c.virtual_key != 0) {
      EXPECT_EQ(key->kind, ComboKey::Kind::kNamed);
      EXPECT_EQ(key->named.virtual_key, c.virtual_key);
    } else {
      EXPECT_EQ(key->kind, ComboKey::Kind::kCharacter);
      EXPECT_EQ(key->character, c.character);
    }
  }
}

TEST(ComboKeyNames, UnknownNamesStayUnresolved) {
  // Names are neither trimmed nor abbreviated: "A" resolves but "A " does not, and "ESC" is not
  // "ESCAPE". F12 is known while F0 and F13 are not. Length is judged after upper-casing, so one
  // character that becomes two letters is refused.
  const std::string cases[] = {
      "", "CAPSLOCK", "F13", "F24", "F0", "PRINTSCREEN", "CONTEXTMENU", "NUMLOCK", "PAUSE",
      "CTRL", "ESC", "DEL", "PGUP", " A", "A ", "LEFT_CONTROL ",
      "\xC3\xA9",      // é: one character, two bytes
      "\xC3\x9F",      // ß upper-cases to SS
      "\xEF\xAC\x80",  // the ff ligature upper-cases to FF
      "AB",
  };
  for (const std::string& name : cases) {
    SCOPED_TRACE("'" + name + "'");
    EXPECT_FALSE(resolve_combo_key(name));
  }
}

}  // namespace
}  // namespace velmora
