// Text and shortcuts through the real XTest keyboard under the layouts users have: other
// letter places, AltGr levels, dead keys, a second group active.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "x_recorder.h"

namespace velmora {
namespace {

using nlohmann::json;
using testing::Receiver;
using testing::to_u32;

// Switches the X server between keyboard layouts and checks that text arrives unchanged and that
// shortcuts reach the key an application reads as the letter. A test loads a layout and group,
// sends its input through the executor, waits for the recording window and compares characters,
// dead key presses or keymap changes. The layout is global to the server, while the keyboard
// object and the keys it has bound last for one test, so the order of cases within a test can
// matter.
struct LayoutCase {
  const char* name;
  const char* layouts;
  const char* variant;
  int group;
};

// Groups count from zero, so 1 selects the second layout of a pair such as "us,ru". An empty
// variant leaves the option out of the setxkbmap command.
const LayoutCase kLayouts[] = {
    {"us", "us", "", 0},
    {"de: z and y swapped, euro on AltGr, dead accents", "de", "", 0},
    {"de without dead keys", "de", "nodeadkeys", 0},
    {"fr: AZERTY, digits shifted", "fr", "", 0},
    {"us international: quote, grave, tilde, caret dead", "us", "intl", 0},
    {"us,ru with the Russian group active", "us,ru", "", 1},
    {"us,de with the German group active", "us,de", "", 1},
};

class KeyboardLayouts : public ::testing::Test, protected testing::TypingRig {
 protected:
  void SetUp() override { ASSERT_TRUE(receiver.ok()) << "needs an X display"; }
  // The layout stays on the server after the test's client is gone. Plain us is loaded whatever
  // was there before.
  void TearDown() override { receiver.set_layout("us", "", 0); }

  // Callers read the result from the receiver. The expected length is in code points: "5 €" is
  // five bytes but counts as three characters.
  void type(const std::string& text) {
    receiver.clear();
    EXPECT_TRUE(executor.execute(TypeText{text}, true).ok());
    const size_t expected = to_u32(text).size();
    receiver.wait_for([&] { return receiver.typed().size() >= expected; });
  }
};

TEST_F(KeyboardLayouts, TextArrivesAsWrittenInEveryLayout) {
  // Some literals are split before e or 5 because a \x escape takes in every hex digit that
  // follows it.
  struct TextCase {
    const char* name;
    std::string text;
  } texts[] = {
      {"ASCII", "Hi@ zy 1234567890 !\"#$%&'()*+,-./:;<=>?[\\]^_`{|}~"},
      // Each of these follows a character that is a dead key somewhere.
      {"accent characters before letters", "^a `e ~n 'o \"u"},
      {"accented", "caf\xC3\xA9 na\xC3\xAFve \xC3\x9Cml \xC3\x9F\xC3\xB1 \xC3\xA0\xC3\xA7"},
      {"euro", "5 \xE2\x82\xAC"},
      {"at sign", "a@b"},
      {"emoji", "\xF0\x9F\x98\x80"},
      {"CJK", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      // The em dash is on German's fourth level (Shift+AltGr).
      {"dash, check mark, emoji and Cyrillic after umlauts",
       "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC" "5 \xE2\x80\x94 \xE2\x9C\x93\xF0\x9F\x8E\x89 "
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"Cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
  };
  for (const LayoutCase& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    // A layout that fails to load ends the whole test, since the texts would otherwise be checked
    // under the layout before it.
    ASSERT_TRUE(receiver.set_layout(layout.layouts, layout.variant, layout.group));
    for (const TextCase& t : texts) {
      SCOPED_TRACE(t.name);
      type(t.text);
      EXPECT_EQ(testing::hex(receiver.typed()), testing::hex(to_u32(t.text)));
      // The window composes nothing and a dead keysym has no character, so a dead circumflex
      // followed by a space would be recorded as the space alone. Counting these presses names the
      // cause where the comparison only shows a difference.
      EXPECT_EQ(receiver.dead_key_presses(), 0);
      EXPECT_TRUE(receiver.wait_for([&] { return !receiver.any_key_down(); }));
    }
  }
  EXPECT_TRUE(warnings.empty());
}

TEST_F(KeyboardLayouts, ShortcutCharacterKeysAreTheKeysApplicationsTakeForTheLetter) {
  struct Case {
    const char* layout_name;
    const char* layouts;
    int group;
    const char* key;
    KeySym letter;
  } cases[] = {
      {"us", "us", 0, "C", 'c'},
      {"de", "de", 0, "Z", 'z'},
      {"de", "de", 0, "Y", 'y'},
      {"fr", "fr", 0, "A", 'a'},
      {"fr", "fr", 0, "Q", 'q'},
      {"us,ru with Russian active", "us,ru", 1, "C", 'c'},
      {"us,ru with Russian active", "us,ru", 1, "Z", 'z'},
      // The German group puts z and y on each other's keys of the first group.
      {"us,de with German active", "us,de", 1, "Z", 'z'},
      {"us,de with German active", "us,de", 1, "Y", 'y'},
      {"de,us with US active", "de,us", 1, "Z", 'z'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout_name) + " " + c.key);
    ASSERT_TRUE(receiver.set_layout(c.layouts, "", c.group));
    receiver.clear();
    const PressKeys keys{{"LEFT_CONTROL", c.key}};
    EXPECT_TRUE(executor.execute(keys, true).ok());
    EXPECT_TRUE(executor.execute(keys, false).ok());
    ASSERT_TRUE(receiver.wait_for([&] { return receiver.events().size() >= 4; }));
    // Event 0 is Control's press, so event 1 is the press of the character key.
    const testing::Received pressed = receiver.events()[1];
    EXPECT_TRUE(pressed.press);
    // An application takes the key's letter in the active group, and the first group's where
    // the active one has no Latin letter there.
    const KeySym taken = pressed.keysym < 0x100 ? pressed.keysym : pressed.unshifted;
    // With us,de and German active, the key for Z gives z in the active group but y in the first.
    // Its keysym is below 0x100, so z is taken. With Russian active, C's key gives a Cyrillic
    // keysym above that bound, so the first group's c is taken instead.
    EXPECT_EQ(taken, c.letter);
    EXPECT_TRUE(pressed.state & ControlMask);
    EXPECT_TRUE(receiver.wait_for([&] { return !receiver.any_key_down(); }));
  }
}

TEST_F(KeyboardLayouts, CharactersOfTheActiveGroupAreTypedOnItsOwnKeys) {
  struct Case {
    const char* name;
    const char* layouts;
    const char* variant;
    int group;
    std::string text;
  } cases[] = {
      {"de: AltGr level", "de", "", 0, "\xE2\x82\xAC@{[]}\\~|"},
      {"de: umlauts and sharp s", "de", "", 0, "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x84\xC3\x9F"},
      {"fr: shifted digits and accents", "fr", "", 0, "1234567890\xC3\xA9\xC3\xA8\xC3\xA0\xC3\xA7"},
      {"de: the dash on level four", "de", "", 0, "\xE2\x80\x94"},
      {"us,de: umlauts and the dash in the second group", "us,de", "", 1,
       "\xC3\xBC\xC3\x9F\xE2\x80\x94\xE2\x82\xAC@|"},
      {"us,ru: Russian letters in the second group", "us,ru", "", 1,
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"us intl: the characters behind the dead keys", "us", "intl", 0, "'\"`~^\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(receiver.set_layout(c.layouts, c.variant, c.group));
    // Read after the layout is loaded, because loading it changes the keymap too and would be
    // counted.
    const int before = receiver.mapping_changes();
    type(c.text);
    EXPECT_EQ(testing::hex(receiver.typed()), testing::hex(to_u32(c.text)));
    EXPECT_EQ(receiver.dead_key_presses(), 0);
    // A character bound to a spare key would arrive just the same, so the text alone cannot show
    // which key typed it. An unchanged count does.
    EXPECT_EQ(receiver.mapping_changes(), before) << "no spare key was needed";
  }
}

// The cases build on each other and must keep their order: the second binds ŵ and the third 日, so
// the last one, made of those two, needs no change. No layout is loaded here, so the test relies
// on the current one having the letters of "Hello, world" and lacking ŵ and the three CJK
// characters.
TEST_F(KeyboardLayouts, AMissingCharacterChangesTheKeymapOnceWhateverItsRepeats) {
  struct Case {
    const char* name;
    std::string text;
    int changes;  // distinct characters missing from the layout
  } cases[] = {
      {"only layout characters", "Hello, world", 0},
      {"one missing character repeated", "\xC5\xB5" "a\xC5\xB5" "b\xC5\xB5", 1},
      {"three missing characters twice", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 3},
      {"already bound by the text before", "\xE6\x97\xA5\xC5\xB5", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = receiver.mapping_changes();
    type(c.text);
    // The number of changes means something only once the whole text has arrived, so a mismatch
    // stops the test here.
    ASSERT_TRUE(receiver.typed() == to_u32(c.text));
    // The counter runs on through the test, so each case is judged by its difference: ŵaŵbŵ must
    // add 1, not 3.
    EXPECT_EQ(receiver.mapping_changes() - before, c.changes);
  }
}

}  // namespace
}  // namespace velmora
