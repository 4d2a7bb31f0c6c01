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
#include "platform/linux/runtime_dir.h"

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
  explicit XTestKeyboard(KeyboardLog log) : log_(std::move(log)) {
    open_journal();
    put_back_left_behind(nullptr);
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
    if (display_ == nullptr) put_back_left_behind(nullptr);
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
    settle_journal();
    return result;
  }

  // Shortcuts match keys, not characters: applications take the key that carries the
  // Latin letter in the first group as that letter whatever group is active, so that key
  // is pressed, as a real keyboard would.
  unsigned shortcut_keycode(char character) {
    const KeySym keysym = keysym_for_code_point(static_cast<unsigned char>(character));
    KeySym lower = keysym, upper = keysym;
    XConvertCase(keysym, &lower, &upper);
    unsigned code = 0;
    if (current_keymap()) {
      code = keymap_.shortcut_keycode(lower);
      if (code == 0) code = keymap_.shortcut_keycode(keysym);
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

  struct Binding {
    KeySym keysym = NoSymbol;
    std::uint64_t last_use = 0;
  };

  // Without a runtime folder, or beside a live instance on the same display (a second start
  // that hands over and ends), the keyboard works without a journal.
  void open_journal() {
    const char* name = XDisplayName(nullptr);
    if (name == nullptr || *name == '\0') return;
    auto dir = private_runtime_dir();
    if (auto* error = std::get_if<std::string>(&dir)) {
      if (log_) log_("WARNING: keys held at a crash cannot be put back at the next start: " + *error);
      return;
    }
    auto opened = x11::Journal::open(std::get<std::filesystem::path>(dir) / x11::journal_name(name));
    if (auto* journal = std::get_if<std::unique_ptr<x11::Journal>>(&opened)) journal_ = std::move(*journal);
    else if (auto* error = std::get_if<std::string>(&opened); error && log_) {
      log_("WARNING: keys held at a crash cannot be put back at the next start: " + *error);
    }
  }

  // What a dead instance left changed is put back at once, through a connection of its own
  // (the keyboard's own is opened at the first key); without a display it stays in the
  // journal for the next try, at the end of this run.
  void put_back_left_behind(Display* display) {
    if (!journal_ || journal_->left_behind().empty()) return;
    Display* own = display == nullptr ? XOpenDisplay(nullptr) : nullptr;
    if (display == nullptr && own == nullptr) return;
    x11::put_back(display != nullptr ? display : own, journal_->left_behind());
    if (own != nullptr) XCloseDisplay(own);
    journal_->forget_left_behind();
    if (log_) log_("Put back the keys and keyboard settings a previous run left changed on the X display.");
  }

  // A change is in the journal before it is sent; its undoing comes out of the journal only
  // once the undoing has been flushed to the server (settle_journal), so that a crash in
  // between leaves it to be put back rather than forgotten.
  void journal_write() {
    if (!journal_ || journal_->update() || journal_warned_) return;
    journal_warned_ = true;
    if (log_) {
      log_("WARNING: cannot write the journal of keys held on the X display; after a crash the next start "
           "cannot put them back.");
    }
  }
  x11::ServerChanges* journaled() { return journal_ ? &journal_->changes() : nullptr; }

  void journal_key_down(unsigned keycode) {
    if (auto* j = journaled()) {
      j->keys_down.insert(keycode);
      undone_.keys_down.erase(keycode);
      journal_write();
    }
  }
  void journal_key_up(unsigned keycode) {
    if (journal_) undone_.keys_down.insert(keycode);
  }
  void journal_repeat_off(unsigned keycode) {
    if (auto* j = journaled()) {
      j->repeat_off.insert(keycode);
      undone_.repeat_off.erase(keycode);
      journal_write();
    }
  }
  void journal_repeat_on(unsigned keycode) {
    if (journal_) undone_.repeat_off.insert(keycode);
  }
  // While a binding is replaced the key may carry either keysym.
  void journal_spare_bound(unsigned keycode, KeySym keysym) {
    if (auto* j = journaled()) {
      auto& mine = j->spares[keycode];
      for (unsigned long old : mine) {
        if (old != keysym) undone_.spares[keycode].insert(old);
      }
      mine.insert(keysym);
      if (auto it = undone_.spares.find(keycode); it != undone_.spares.end()) it->second.erase(keysym);
      journal_write();
    }
  }
  void journal_spare_emptied(unsigned keycode) {
    if (auto* j = journaled(); j && j->spares.count(keycode) > 0) undone_.spares[keycode] = j->spares[keycode];
  }
  void journal_caps_lock_off() {
    if (auto* j = journaled()) {
      j->caps_lock_off = true;
      undone_.caps_lock_off = false;
      journal_write();
    }
  }
  void journal_caps_lock_on() {
    if (journal_) undone_.caps_lock_off = true;
  }

  // Called once everything sent so far has been flushed to the server.
  void settle_journal() {
    auto* j = journaled();
    if (j == nullptr || undone_.empty()) return;
    for (unsigned k : undone_.keys_down) j->keys_down.erase(k);
    for (unsigned k : undone_.repeat_off) j->repeat_off.erase(k);
    for (const auto& [k, keysyms] : undone_.spares) {
      auto it = j->spares.find(k);
      if (it == j->spares.end()) continue;
      for (unsigned long s : keysyms) it->second.erase(s);
      if (it->second.empty()) j->spares.erase(it);
    }
    if (undone_.caps_lock_off) j->caps_lock_off = false;
    undone_ = x11::ServerChanges{};
    journal_write();
  }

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
          if (map.num_key_syms == 1 && own_changes_.erase(first) > 0) continue;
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
      if (event.xmapping.count == 1 && own_changes_.erase(first) > 0) continue;
      keymap_stale_ = true;
    }
  }

  bool current_keymap() {
    if (!has_xkb_) return false;
    if (keymap_stale_ || !keymap_.loaded()) {
      keymap_.load(display_);
      keymap_stale_ = false;
      // A new layout may have taken keycodes that were spare, and wiped our bindings.
      spares_.clear();
      for (auto it = bound_.begin(); it != bound_.end();) {
        if (keymap_.loaded() && keymap_.symbol(it->first, 0, 0) != it->second.keysym) {
          journal_spare_emptied(it->first);
          it = bound_.erase(it);
        } else {
          ++it;
        }
      }
    }
    return keymap_.loaded();
  }

  // The key of a named keysym in the first group, as for shortcuts; never a spare key of
  // ours, which is found through its binding.
  unsigned keycode_of(KeySym keysym) {
    unsigned code = 0;
    if (current_keymap()) code = keymap_.shortcut_keycode(keysym);
    else code = XKeysymToKeycode(display_, keysym);
    return bound_.count(code) > 0 ? 0 : code;
  }

  bool in_range(unsigned keycode) const {
    return keycode >= static_cast<unsigned>(min_keycode_) &&
           keycode <= static_cast<unsigned>(max_keycode_);
  }

  void fake_key(unsigned keycode, bool down) {
    // XTEST answers an out-of-range keycode with an error that ends the process by default.
    if (!in_range(keycode)) return;
    int& count = held_[keycode];
    if (down && count == 0) journal_key_down(keycode);
    XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
    if (down) ++count;
    else if (count > 0 && --count == 0) journal_key_up(keycode);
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
      journal_repeat_off(keycode);
    }
    const bool changed = x11::set_key_repeat(display_, keycode, on);
    if (on) journal_repeat_on(keycode);
    return changed;
  }

  std::vector<KeySym> keysyms_of(unsigned keycode) {
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(keycode), 1, &per);
    std::vector<KeySym> out;
    if (syms != nullptr) {
      out.assign(syms, syms + per);
      XFree(syms);
    }
    return out;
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
      if (stroke && bound_.count(stroke->keycode) == 0) p = Placement{stroke->keycode, stroke->modifiers};
    } else if (const KeyCode code = XKeysymToKeycode(display_, keysym); code != 0) {
      const std::vector<KeySym> syms = keysyms_of(code);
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

  bool is_empty_or_ours(unsigned keycode) {
    const std::vector<KeySym> syms = keysyms_of(keycode);
    bool empty = true;
    for (KeySym s : syms) empty = empty && s == NoSymbol;
    if (empty) return true;
    auto it = bound_.find(keycode);
    return it != bound_.end() && !syms.empty() && syms[0] == it->second.keysym;
  }

  void find_spares() {
    spares_.clear();
    const int count = max_keycode_ - min_keycode_ + 1;
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_keycode_), count, &per);
    if (syms == nullptr) return;
    // From the top down: the highest keycodes are the least likely to be on a real keyboard.
    for (int k = max_keycode_; k >= min_keycode_; --k) {
      bool empty = true;
      for (int i = 0; i < per && empty; ++i) empty = syms[(k - min_keycode_) * per + i] == NoSymbol;
      if (empty || bound_.count(static_cast<unsigned>(k)) > 0) spares_.push_back(static_cast<unsigned>(k));
    }
    XFree(syms);
  }

  // Binds the keysym to a spare keycode, reusing an existing binding; the least recently
  // used binding that is not held down is replaced, so a keycode is never rebound while a
  // press on it is still outstanding.
  unsigned bind_spare(KeySym keysym) {
    ++tick_;
    for (auto& [keycode, binding] : bound_) {
      if (binding.keysym != keysym) continue;
      // Unless someone else changed the mapping since, the binding is known to hold.
      if (!keymap_stale_ && keymap_.loaded()) {
        binding.last_use = tick_;
        return keycode;
      }
      const std::vector<KeySym> syms = keysyms_of(keycode);
      if (!syms.empty() && syms[0] == keysym) {
        binding.last_use = tick_;
        return keycode;
      }
    }
    if (spares_.empty()) find_spares();
    std::optional<unsigned> chosen;
    while (!chosen) {
      std::optional<size_t> best;
      std::uint64_t oldest = UINT64_MAX;
      for (size_t i = 0; i < spares_.size(); ++i) {
        if (held_[spares_[i]] > 0) continue;
        auto it = bound_.find(spares_[i]);
        const std::uint64_t last = it == bound_.end() ? 0 : it->second.last_use;
        if (last < oldest) {
          oldest = last;
          best = i;
        }
      }
      if (!best) return 0;
      if (is_empty_or_ours(spares_[*best])) {
        chosen = spares_[*best];
      } else {
        // A layout loaded meanwhile uses this keycode now.
        bound_.erase(spares_[*best]);
        spares_.erase(spares_.begin() + static_cast<std::ptrdiff_t>(*best));
      }
    }
    // Both levels carry the keysym, so a held Shift cannot change it.
    KeySym syms[2] = {keysym, keysym};
    journal_spare_bound(*chosen, keysym);
    XChangeKeyboardMapping(display_, static_cast<int>(*chosen), 2, syms, 1);
    own_changes_.insert(*chosen);
    // Clients must have the new mapping before the key arrives.
    XSync(display_, False);
    drain_events();
    bound_[*chosen] = Binding{keysym, tick_};
    return *chosen;
  }

  // The spare keycodes were empty before we bound them: they are emptied again, unless a
  // layout loaded meanwhile has put its own symbols there.
  void unbind_spares() {
    for (const auto& [keycode, binding] : bound_) {
      if (held_[keycode] > 0) continue;
      const std::vector<KeySym> syms = keysyms_of(keycode);
      // A layout loaded meanwhile has its own symbols there: no longer ours to empty.
      journal_spare_emptied(keycode);
      if (syms.empty() || syms[0] != binding.keysym) continue;
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(display_, static_cast<int>(keycode), 1, &none, 1);
      own_changes_.insert(keycode);
      keymap_stale_ = true;
    }
    bound_.clear();
    spares_.clear();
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
        journal_caps_lock_off();
        tap_caps_lock();
      }
      press_modifiers(p.modifiers, true);
      fake_key(p.keycode, true);
    } else {
      fake_key(p.keycode, false);
      press_modifiers(p.modifiers, false);
      if (p.caps_lock_was_on) {
        tap_caps_lock();
        journal_caps_lock_on();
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
        journal_key_up(keycode);
      }
      count = 0;
    }
    held_.clear();
    for (unsigned keycode : repeat_off_) set_repeat(keycode, true);
    repeat_off_.clear();
    unbind_spares();
    XSync(display_, False);
    drain_events();
    settle_journal();
    put_back_left_behind(display_);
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
  std::unique_ptr<x11::Journal> journal_;
  bool journal_warned_ = false;
  // Undoings sent but maybe not yet flushed, taken out of the journal at the next flush.
  x11::ServerChanges undone_;
  bool keymap_stale_ = true;
  std::set<unsigned> own_changes_;
  std::vector<unsigned> spares_;
  std::map<unsigned, Binding> bound_;
  std::map<unsigned, int> held_;
  std::set<unsigned> repeat_off_;
  std::uint64_t tick_ = 0;
};

}  // namespace

std::unique_ptr<Keyboard> make_xtest_keyboard(KeyboardLog log) {
  return std::make_unique<XTestKeyboard>(std::move(log));
}

}  // namespace velmora
