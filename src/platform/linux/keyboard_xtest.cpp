// Synthetic keyboard input on X11 through the XTEST extension.
//
// Text is typed by keysym rather than by keycode so that any Unicode character arrives,
// including ones the active layout lacks: the keysym is looked up in the active group at
// every shift level, and a keysym found nowhere there is bound to a spare (unused) keycode
// for as long as it is needed. The Display is opened on first use.
//
// X repeats any key held down, XTest keys included, while the system this program follows
// sends a held combination key once. So the auto-repeat of each key the program holds is
// switched off for that key alone while it is held, and switched back on at its release.
//
// All of these changes outlive the process on the server. Each is written to a journal in
// the runtime folder before it is made, and taken out only once its undoing has been sent,
// so that the start after a crash can put back what the dead instance left.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <xkbcommon/xkbcommon.h>

#include "actions/keyboard.h"
#include "keyboard_xkb_keymap.h"
#include "platform/linux/keyboard_backends.h"
#include "platform/linux/keyboard_x11_journal.h"
#include "platform/linux/keyboard_x11_restore.h"
#include "platform/linux/keyboard_xtest_spares.h"

namespace velmora {
namespace {

constexpr KeySym kCapsLock = 0xffe5;  // XK_Caps_Lock

// Latin-1 characters are their own keysyms; every other character has the Unicode keysym.
// Control characters that a keyboard types get the keys that type them.
KeySym keysym_for_code_point(std::uint32_t c) {
  switch (c) {
    case '\n':
    case '\r':
      return 0xff0d;  // XK_Return
    case '\t':
      return 0xff09;  // XK_Tab
    case 0x08:
      return 0xff08;  // XK_BackSpace
    case 0x1b:
      return 0xff1b;  // XK_Escape
    case 0x7f:
      return 0xffff;  // XK_Delete
    default:
      break;
  }
  if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return c;
  return 0x01000000 | c;
}

// Layouts carry many characters under their older keysyms (EuroSign, Cyrillic_a, ...), not
// under the Unicode keysym of the character: a key is looked for under both.
KeySym legacy_keysym(std::uint32_t c) {
  const KeySym k = xkb_utf32_to_keysym(c);
  return k == 0 ? NoSymbol : k;
}

class XTestKeyboard final : public Keyboard {
 public:
  explicit XTestKeyboard(KeyboardLog log)
      : log_(std::move(log)), journal_(log_), spares_(journal_, [this](unsigned keycode) { return held(keycode); }) {
    journal_.put_back_left_behind(nullptr);
  }
  ~XTestKeyboard() override {
    if (display_ == nullptr) return;
    release_all();
    std::lock_guard lock(mutex_);
    keymap_.reset();
    XCloseDisplay(display_);
  }

  std::uint16_t character_key_code(char character) override {
    std::lock_guard lock(mutex_);
    if (!ready()) return 0;
    drain_events();
    return static_cast<std::uint16_t>(shortcut_keycode(character));
  }

 protected:
  Press character_down(char32_t c) override {
    return sending([&]() -> Press {
      const std::optional<Placement> p = place(c);
      if (!p) return {};
      press_placement(*p, true);
      return {true, p->keycode, p->modifiers, p->caps_lock_was_on ? kCapsLockWasOn : 0u};
    });
  }

  Press key_down(const ComboKey& key) override {
    return sending([&]() -> Press {
      unsigned keycode = 0;
      if (key.kind == ComboKey::Kind::kNamed) {
        keycode = keycode_of(key.named.x_keysym);
        if (keycode == 0) keycode = bind_spare(key.named.x_keysym);
      } else {
        keycode = shortcut_keycode(key.character);
      }
      if (!in_range(keycode)) return {};
      hold_key(keycode);
      return {true, keycode, 0, kHeldKey};
    });
  }

  // On the keycode it was pressed on, even if the mapping moved meanwhile.
  void up(const Press& press) override {
    sending([&] {
      const unsigned keycode = static_cast<unsigned>(press.key);
      if ((press.flags & kHeldKey) != 0) {
        let_go_key(keycode);
      } else {
        press_placement({keycode, press.modifiers, (press.flags & kCapsLockWasOn) != 0}, false);
      }
      return 0;
    });
  }

  void put_back() override {
    std::lock_guard lock(mutex_);
    // Nothing typed in this run: only what a dead one left, if the start could not reach
    // the display.
    if (display_ == nullptr) journal_.put_back_left_behind(nullptr);
    else release_everything();
  }

 private:
  static constexpr std::uint32_t kHeldKey = 1;
  static constexpr std::uint32_t kCapsLockWasOn = 2;

  // Everything sent is flushed at once, and what it undid leaves the journal.
  template <typename Send>
  auto sending(Send send) -> decltype(send()) {
    std::lock_guard lock(mutex_);
    if (!ready()) return decltype(send()){};
    drain_events();
    auto result = send();
    XFlush(display_);
    journal_.settle();
    return result;
  }

  // The key that carries the character in the group active at this press (Ctrl+Z under
  // German is the key German labels Z), as Windows looks a shortcut key up in the thread's
  // layout; a group without the letter (Russian) leaves it to the group that has it, which
  // applications then take as that letter.
  unsigned shortcut_keycode(char character) {
    const KeySym keysym = keysym_for_code_point(static_cast<unsigned char>(character));
    KeySym lower = keysym, upper = keysym;
    XConvertCase(keysym, &lower, &upper);
    unsigned code = 0;
    if (current_keymap()) {
      const int group = active_group();
      code = keymap_.shortcut_keycode(lower, group);
      if (code == 0) code = keymap_.shortcut_keycode(keysym, group);
    }
    if (code == 0 && !keymap_.loaded()) code = XKeysymToKeycode(display_, lower);
    if (code == 0 && !keymap_.loaded()) code = XKeysymToKeycode(display_, keysym);
    return code;
  }

  struct Placement {
    unsigned keycode = 0;
    unsigned modifiers = 0;  // real modifiers held around the key
    bool caps_lock_was_on = false;
  };

  // One attempt only: without a display at the first key event there is none to wait for
  // (the windows need the same display), and a dead one must not stall every event.
  bool ready() {
    if (display_ != nullptr) return true;
    if (attempted_) return false;
    attempted_ = true;
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) {
      warn_once("WARNING: no X display; synthetic keyboard input is skipped.");
      return false;
    }
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) {
      XCloseDisplay(display_);
      display_ = nullptr;
      warn_once("WARNING: the X server has no XTEST extension; synthetic keyboard input is skipped.");
      return false;
    }
    int opcode = 0, xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
    has_xkb_ = XkbQueryExtension(display_, &opcode, &xkb_event_base_, &error_base, &xkb_major, &xkb_minor);
    if (has_xkb_) {
      // Once a client speaks XKB the server stops telling it of layout changes through the
      // core event: it has to ask for the XKB ones.
      constexpr unsigned long kChanges = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
      XkbSelectEvents(display_, XkbUseCoreKbd, kChanges, kChanges);
    }
    XDisplayKeycodes(display_, &min_keycode_, &max_keycode_);
    // Our own synthetic events must not be delayed by another client's server grab.
    XTestGrabControl(display_, True);
    return true;
  }

  void warn_once(const char* line) {
    if (warned_) return;
    warned_ = true;
    if (log_) log_(line);
  }

  // The layout may change at any time: every mapping change that is not our own binding of
  // a spare key makes the copy of the keymap stale.
  void drain_events() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (has_xkb_ && event.type == xkb_event_base_) {
        const auto& xkb = reinterpret_cast<const XkbAnyEvent&>(event);
        if (xkb.xkb_type == XkbMapNotify) {
          auto& map = reinterpret_cast<XkbMapNotifyEvent&>(event);
          XkbRefreshKeyboardMapping(&map);
          const unsigned first = static_cast<unsigned>(map.first_key_sym);
          if (map.num_key_syms == 1 && spares_.take_own_change(first)) continue;
          keymap_stale_ = true;
        } else if (xkb.xkb_type == XkbNewKeyboardNotify) {
          keymap_stale_ = true;
        }
        continue;
      }
      if (event.type != MappingNotify) continue;
      XRefreshKeyboardMapping(&event.xmapping);
      if (event.xmapping.request != MappingKeyboard) continue;
      const unsigned first = static_cast<unsigned>(event.xmapping.first_keycode);
      if (event.xmapping.count == 1 && spares_.take_own_change(first)) continue;
      keymap_stale_ = true;
    }
  }

  bool current_keymap() {
    if (!has_xkb_) return false;
    if (keymap_stale_ || !keymap_.loaded()) {
      keymap_.load(display_);
      keymap_stale_ = false;
      spares_.keymap_reloaded(keymap_);
    }
    return keymap_.loaded();
  }

  // The key of a named keysym in the first group, as for shortcuts; never a spare key of
  // ours, which is found through its binding.
  unsigned keycode_of(KeySym keysym) {
    unsigned code = 0;
    if (current_keymap()) code = keymap_.shortcut_keycode(keysym);
    else code = XKeysymToKeycode(display_, keysym);
    return spares_.bound(code) ? 0 : code;
  }

  bool in_range(unsigned keycode) const {
    return keycode >= static_cast<unsigned>(min_keycode_) &&
           keycode <= static_cast<unsigned>(max_keycode_);
  }

  void fake_key(unsigned keycode, bool down) {
    // XTEST answers an out-of-range keycode with an error that ends the process by default.
    if (!in_range(keycode)) return;
    int& count = held_[keycode];
    if (down && count == 0) journal_.key_down(keycode);
    XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
    if (down) ++count;
    else if (count > 0 && --count == 0) journal_.key_up(keycode);
  }

  // A combination key is held for as long as the pad key is: its repeat is switched off
  // first, for this key only, so that the user's own setting stays as it is for the others.
  void hold_key(unsigned keycode) {
    if (!in_range(keycode)) return;
    if (held_[keycode] == 0 && repeat_off_.count(keycode) == 0 && set_repeat(keycode, false)) {
      repeat_off_.insert(keycode);
    }
    fake_key(keycode, true);
  }

  void let_go_key(unsigned keycode) {
    fake_key(keycode, false);
    if (held_[keycode] == 0 && repeat_off_.erase(keycode) > 0) set_repeat(keycode, true);
  }

  // Answers whether the key's repeat bit was changed (it was not when already as asked).
  bool set_repeat(unsigned keycode, bool on) {
    if (!has_xkb_) return false;
    if (!on) {
      if (x11::key_repeats(display_, keycode) != true) return false;
      journal_.repeat_off(keycode);
    }
    const bool changed = x11::set_key_repeat(display_, keycode, on);
    if (on) journal_.repeat_on(keycode);
    return changed;
  }

  int active_group() {
    XkbStateRec state{};
    if (has_xkb_ && XkbGetState(display_, XkbUseCoreKbd, &state) == Success) return state.group;
    return 0;
  }

  // Where the keysym is typed: a key of the active group at the level that gives it, or a
  // spare keycode bound to it.
  std::optional<Placement> place(std::uint32_t code_point) {
    const KeySym keysym = keysym_for_code_point(code_point);
    XkbStateRec state{};
    int group = 0;
    unsigned locked = 0;
    if (has_xkb_ && XkbGetState(display_, XkbUseCoreKbd, &state) == Success) {
      group = state.group;
      locked = state.locked_mods;
    }
    // Caps Lock would turn a typed "h" into "H" (even on a spare keycode, where the client
    // upper-cases by itself), so text is typed with it switched off for the stroke.
    const bool caps_on = (locked & LockMask) != 0;
    std::optional<Placement> p;
    if (current_keymap()) {
      // A spare key seen in the copy of the keymap may have been rebound since: spare keys
      // are found through their bindings only.
      auto stroke = keymap_.find(keysym, group, locked & ~LockMask);
      if (const KeySym legacy = legacy_keysym(code_point); !stroke && legacy != keysym) {
        stroke = keymap_.find(legacy, group, locked & ~LockMask);
      }
      if (stroke && !spares_.bound(stroke->keycode)) p = Placement{stroke->keycode, stroke->modifiers};
    } else if (const KeyCode code = XKeysymToKeycode(display_, keysym); code != 0) {
      const std::vector<KeySym> syms = x11::keysyms_of(display_, code);
      if (!syms.empty() && syms[0] == keysym) p = Placement{code, 0};
      else if (syms.size() > 1 && syms[1] == keysym) p = Placement{code, ShiftMask};
    }
    if (!p) {
      if (const unsigned spare = bind_spare(keysym); spare != 0) p = Placement{spare, 0};
    }
    if (p) p->caps_lock_was_on = caps_on;
    return p;
  }

  void tap_caps_lock() {
    if (const unsigned caps = keycode_of(kCapsLock); caps != 0) {
      fake_key(caps, true);
      fake_key(caps, false);
    }
  }

  // The spare keycode that types the keysym; the events of the new binding are read at once.
  unsigned bind_spare(KeySym keysym) {
    const unsigned keycode =
        spares_.bind(display_, keysym, !keymap_stale_ && keymap_.loaded(), min_keycode_, max_keycode_);
    if (keycode != 0) drain_events();
    return keycode;
  }

  bool held(unsigned keycode) const {
    auto it = held_.find(keycode);
    return it != held_.end() && it->second > 0;
  }

  void press_modifiers(unsigned modifiers, bool down) {
    for (int bit = 0; bit < 8; ++bit) {
      if ((modifiers & (1u << bit)) == 0) continue;
      if (const unsigned key = keymap_.loaded() ? keymap_.modifier_keycode(bit) : 0; key != 0) {
        fake_key(key, down);
      } else if (bit == 0) {
        fake_key(keycode_of(0xffe1), down);  // XK_Shift_L
      }
    }
  }

  void press_placement(const Placement& p, bool down) {
    if (down) {
      if (p.caps_lock_was_on) {
        journal_.caps_lock_off();
        tap_caps_lock();
      }
      press_modifiers(p.modifiers, true);
      fake_key(p.keycode, true);
    } else {
      fake_key(p.keycode, false);
      press_modifiers(p.modifiers, false);
      if (p.caps_lock_was_on) {
        tap_caps_lock();
        journal_.caps_lock_on();
      }
    }
  }

  // Every key still down goes up once (X keeps one down state per key however often it was
  // pressed), repeat comes back where it was switched off, and spare keys are emptied.
  void release_everything() {
    drain_events();
    for (auto& [keycode, count] : held_) {
      if (count > 0) {
        XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
        journal_.key_up(keycode);
      }
      count = 0;
    }
    held_.clear();
    for (unsigned keycode : repeat_off_) set_repeat(keycode, true);
    repeat_off_.clear();
    if (spares_.unbind_all(display_)) keymap_stale_ = true;
    XSync(display_, False);
    drain_events();
    journal_.settle();
    journal_.put_back_left_behind(display_);
  }

  std::mutex mutex_;
  KeyboardLog log_;
  Display* display_ = nullptr;
  bool attempted_ = false;
  bool warned_ = false;
  bool has_xkb_ = false;
  int xkb_event_base_ = 0;
  int min_keycode_ = 8;
  int max_keycode_ = 255;
  xkb::Keymap keymap_;
  x11::ChangeJournal journal_;
  x11::SpareKeys spares_;
  bool keymap_stale_ = true;
  std::map<unsigned, int> held_;
  std::set<unsigned> repeat_off_;
};

}  // namespace

std::unique_ptr<Keyboard> make_xtest_keyboard(KeyboardLog log) {
  return std::make_unique<XTestKeyboard>(std::move(log));
}

}  // namespace velmora
