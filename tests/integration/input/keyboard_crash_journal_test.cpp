// A start after a crash puts back on the X server what the dead instance's journal lists, as
// far as it is still as that instance left it; a journal a live instance holds is not touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "actions/keyboard.h"
#include "platform/linux/keyboard_x11_journal.h"
#include "platform/linux/keyboard_x11_restore.h"
#include "temp_dir.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace velmora {
namespace {

class CrashJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(display, nullptr) << "needs an X display";
    XDisplayKeycodes(display, &min_keycode, &max_keycode);
    // Two keycodes without symbols, from the top: where the program binds its spare keys.
    for (int k = max_keycode; k >= min_keycode && spares.size() < 2; --k) {
      if (symbols(static_cast<unsigned>(k)).empty()) spares.push_back(static_cast<unsigned>(k));
    }
    ASSERT_EQ(spares.size(), 2u);
    control = XKeysymToKeycode(display, 0xffe3);  // XK_Control_L
    c_key = XKeysymToKeycode(display, 'c');
    a_key = XKeysymToKeycode(display, 'a');
  }
  void TearDown() override {
    if (display == nullptr) return;
    XTestFakeKeyEvent(display, control, False, CurrentTime);
    x11::set_key_repeat(display, c_key, true);
    for (unsigned k : spares) bind(k, NoSymbol);
    XkbLockModifiers(display, XkbUseCoreKbd, LockMask, 0);
    XSync(display, False);
    XCloseDisplay(display);
  }

  std::filesystem::path journal_path() const { return runtime.path() / x11::journal_name(DisplayString(display)); }

  void write_journal(const x11::ServerChanges& changes) {
    std::ofstream(journal_path()) << x11::journal_text(changes);
    std::filesystem::permissions(journal_path(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  std::optional<x11::ServerChanges> journal_now() {
    std::ifstream in(journal_path());
    std::stringstream s;
    s << in.rdbuf();
    return x11::parse_journal(s.str());
  }

  std::vector<KeySym> symbols(unsigned keycode) {
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(keycode), 1, &per);
    std::vector<KeySym> out;
    for (int i = 0; syms != nullptr && i < per; ++i) {
      if (syms[i] != NoSymbol) out.push_back(syms[i]);
    }
    if (syms != nullptr) XFree(syms);
    return out;
  }
  // The key has this symbol and no other (the server repeats it over its groups).
  bool carries(unsigned keycode, KeySym keysym) {
    const std::vector<KeySym> syms = symbols(keycode);
    return !syms.empty() && std::all_of(syms.begin(), syms.end(), [&](KeySym s) { return s == keysym; });
  }
  void bind(unsigned keycode, KeySym keysym) {
    KeySym syms[2] = {keysym, keysym};
    XChangeKeyboardMapping(display, static_cast<int>(keycode), keysym == NoSymbol ? 1 : 2, syms, 1);
    XSync(display, False);
  }
  bool down(unsigned keycode) {
    char keys[32];
    XQueryKeymap(display, keys);
    return (keys[keycode / 8] >> (keycode % 8)) & 1;
  }
  bool caps_locked() {
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    return (state.locked_mods & LockMask) != 0;
  }

  // What a killed instance left: Control held, C's repeat off, a character on a spare key,
  // Caps Lock off; and what the user did since: the other spare key rebound to F20.
  x11::ServerChanges leave_as_a_killed_instance() {
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    x11::set_key_repeat(display, c_key, false);
    bind(spares[0], 0x1000175);
    bind(spares[1], 0xffd1);  // XK_F20
    XSync(display, False);
    x11::ServerChanges left;
    left.keys_down = {control, a_key};  // A was let go of before the kill
    left.repeat_off = {c_key};
    left.spares = {{spares[0], {0x1000175}}, {spares[1], {0x10065e5}}};
    left.held_before = {{spares[0], {}}, {spares[1], {}}};
    left.caps_lock_off = true;
    return left;
  }

  Display* display = XOpenDisplay(nullptr);
  int min_keycode = 8, max_keycode = 255;
  std::vector<unsigned> spares;
  unsigned control = 0, c_key = 0, a_key = 0;
  testing::TempDir runtime;
  testing::ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", runtime.path().string()};
};

TEST_F(CrashJournal, TheNextStartPutsBackWhatIsStillAsLeft) {
  write_journal(leave_as_a_killed_instance());
  ASSERT_TRUE(down(control));

  std::vector<std::string> lines;
  auto keyboard = make_system_keyboard([&](std::string_view line) { lines.emplace_back(line); });
  XSync(display, False);

  EXPECT_FALSE(down(control)) << "the key the dead instance held is up";
  EXPECT_FALSE(down(a_key)) << "a key that was already up is not pressed";
  EXPECT_EQ(x11::key_repeats(display, c_key), true) << "C repeats again";
  EXPECT_TRUE(symbols(spares[0]).empty()) << "the spare key it bound is empty again";
  EXPECT_TRUE(carries(spares[1], 0xffd1)) << "the key the user rebound keeps F20";
  EXPECT_TRUE(caps_locked()) << "Caps Lock is locked again";
  const std::optional<x11::ServerChanges> now = journal_now();
  ASSERT_TRUE(now.has_value());
  EXPECT_TRUE(now->empty()) << "nothing is left to put back";
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Put back"), std::string::npos) << lines[0];
}

// A journal line naming a key of the layout (the user's own "a", carrying a and A) must not
// empty it: only a key that holds exactly a binding of ours gets back what it held before.
TEST_F(CrashJournal, AKeyOfTheLayoutNamedByAJournalLineKeepsItsSymbols) {
  const std::vector<KeySym> a_symbols = symbols(a_key);
  ASSERT_GE(a_symbols.size(), 2u);
  struct Case {
    const char* name;
    std::optional<std::vector<unsigned long>> held_before;
  };
  const std::vector<Case> cases = {
      {"a line of an older journal, without what the key held", std::nullopt},
      {"a line that says the key was empty", std::vector<unsigned long>{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    x11::ServerChanges left;
    left.spares = {{a_key, {0x61, 0x41}}};
    if (c.held_before) left.held_before = {{a_key, *c.held_before}};
    write_journal(left);
    auto keyboard = make_system_keyboard([](std::string_view) {});
    XSync(display, False);
    EXPECT_EQ(symbols(a_key), a_symbols);
  }
}

TEST_F(CrashJournal, ACapsLockTheUserLockedAgainIsNotToggled) {
  x11::ServerChanges left;
  left.caps_lock_off = true;
  write_journal(left);
  XkbLockModifiers(display, XkbUseCoreKbd, LockMask, LockMask);
  XSync(display, False);
  auto keyboard = make_system_keyboard([](std::string_view) {});
  XSync(display, False);
  EXPECT_TRUE(caps_locked());
}

TEST_F(CrashJournal, TheJournalOfALiveInstanceIsLeftAlone) {
  // A second start that is about to hand over to the running instance must not let go of
  // the keys that instance holds.
  const x11::ServerChanges held = leave_as_a_killed_instance();
  write_journal(held);
  auto live = x11::Journal::open(journal_path());
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<x11::Journal>>(live));
  auto keyboard = make_system_keyboard([](std::string_view) {});
  XSync(display, False);
  EXPECT_TRUE(down(control));
  EXPECT_TRUE(carries(spares[0], 0x1000175));
  EXPECT_EQ(journal_now(), held);
}

}  // namespace
}  // namespace velmora
