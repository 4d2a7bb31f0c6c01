// Synthetic keyboard input on X11 through the XTEST extension.
//
// Text is typed by keysym rather than by keycode so that any Unicode character arrives,
// including ones the active layout lacks: such a keysym is bound to a spare (unused)
// keycode for as long as it is needed. The Display is opened on first use and used only by
// the thread that sends input.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "actions/keyboard.h"
#include "platform/linux/keyboard_backends.h"
#include "text/unicode.h"

namespace velmora {
namespace {

constexpr KeySym kShiftL = 0xffe1;    // XK_Shift_L
constexpr KeySym kCapsLock = 0xffe5;  // XK_Caps_Lock

using text::is_high_surrogate;
using text::is_low_surrogate;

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

class XTestKeyboard final : public Keyboard {
 public:
  explicit XTestKeyboard(KeyboardLog log) : log_(std::move(log)) {}
  ~XTestKeyboard() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  XTestKeyboard(const XTestKeyboard&) = delete;
  XTestKeyboard& operator=(const XTestKeyboard&) = delete;

  void send(const KeyboardRecord& record) override {
    if (!ready()) return;
    drain_events();
    using Kind = KeyboardRecord::Kind;
    switch (record.kind) {
      case Kind::kTextUnitDown:
        text_unit_down(record.unit);
        break;
      case Kind::kTextUnitUp:
        text_unit_up(record.unit);
        break;
      case Kind::kNamedKeyDown:
        named_key(record.named.x_keysym, true);
        break;
      case Kind::kNamedKeyUp:
        named_key(record.named.x_keysym, false);
        break;
      case Kind::kCharacterKeyDown:
        fake_key(static_cast<unsigned>(record.platform_code), true);
        break;
      case Kind::kCharacterKeyUp:
        fake_key(static_cast<unsigned>(record.platform_code), false);
        break;
    }
    XFlush(display_);
  }

  std::uint16_t character_key_code(char character) override {
    if (!ready()) return 0;
    drain_events();
    const KeySym keysym = keysym_for_code_point(static_cast<unsigned char>(character));
    KeySym lower = keysym, upper = keysym;
    XConvertCase(keysym, &lower, &upper);
    KeyCode code = XKeysymToKeycode(display_, lower);
    if (code == 0) code = XKeysymToKeycode(display_, keysym);
    return code;
  }

 private:
  struct Placement {
    unsigned keycode = 0;
    bool shift = false;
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

  // Keeps Xlib's copy of the keyboard mapping current: the layout may change at any time,
  // and our own rebinding changes it too.
  void drain_events() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
    }
  }

  bool in_range(unsigned keycode) const {
    return keycode >= static_cast<unsigned>(min_keycode_) &&
           keycode <= static_cast<unsigned>(max_keycode_);
  }

  void fake_key(unsigned keycode, bool down) {
    // XTEST answers an out-of-range keycode with an error that ends the process by default.
    if (!in_range(keycode)) return;
    XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
    int& count = held_[keycode];
    if (down) ++count;
    else if (count > 0) --count;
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

  // Caps Lock would turn a typed "h" into "H" (even on a spare keycode, where the client
  // upper-cases by itself), so text is typed with it switched off for the stroke.
  bool caps_lock_on() {
    ::Window root = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &root_x, &root_y, &x, &y,
                  &mask);
    return (mask & LockMask) != 0;
  }

  // Where the keysym is typed: its own key (with Shift for the second level) or a spare
  // keycode bound to it.
  std::optional<Placement> place(KeySym keysym) {
    std::optional<Placement> p;
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    if (code != 0) {
      const std::vector<KeySym> syms = keysyms_of(code);
      if (!syms.empty() && syms[0] == keysym) p = Placement{code, false};
      else if (syms.size() > 1 && syms[1] == keysym) p = Placement{code, true};
    }
    if (p) {
      if (auto it = bound_.find(p->keycode); it != bound_.end()) it->second.last_use = ++tick_;
    } else if (const unsigned spare = bind_spare(keysym); spare != 0) {
      p = Placement{spare, false};
    }
    if (p) p->caps_lock_was_on = caps_lock_on();
    return p;
  }

  void tap_caps_lock() {
    if (const KeyCode caps = XKeysymToKeycode(display_, kCapsLock); caps != 0) {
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
      for (int i = 0; i < per; ++i) empty = empty && syms[(k - min_keycode_) * per + i] == NoSymbol;
      if (empty) spares_.push_back(static_cast<unsigned>(k));
    }
    XFree(syms);
  }

  // Binds the keysym to a spare keycode, reusing an existing binding; the least recently
  // used binding that is not held down is replaced, so a keycode is never rebound while a
  // press on it is still outstanding.
  unsigned bind_spare(KeySym keysym) {
    ++tick_;
    for (auto& [keycode, binding] : bound_) {
      if (binding.keysym == keysym) {
        const std::vector<KeySym> syms = keysyms_of(keycode);
        if (!syms.empty() && syms[0] == keysym) {
          binding.last_use = tick_;
          return keycode;
        }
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
    XChangeKeyboardMapping(display_, static_cast<int>(*chosen), 2, syms, 1);
    // Clients must have the new mapping before the key arrives.
    XSync(display_, False);
    drain_events();
    bound_[*chosen] = Binding{keysym, tick_};
    return *chosen;
  }

  void press_placement(const Placement& p, bool down) {
    const unsigned shift = p.shift ? XKeysymToKeycode(display_, kShiftL) : 0;
    if (down) {
      if (p.caps_lock_was_on) tap_caps_lock();
      if (shift != 0) fake_key(shift, true);
      fake_key(p.keycode, true);
    } else {
      fake_key(p.keycode, false);
      if (shift != 0) fake_key(shift, false);
      if (p.caps_lock_was_on) tap_caps_lock();
    }
  }

  void text_unit_down(char16_t unit) {
    if (is_high_surrogate(unit)) {
      pending_high_ = unit;
      return;
    }
    if (is_low_surrogate(unit)) {
      if (pending_high_ == 0) return;
      const std::uint32_t c =
          0x10000 + ((static_cast<std::uint32_t>(pending_high_) - 0xD800) << 10) + (unit - 0xDC00);
      pending_high_ = 0;
      // No release follows a character beyond the BMP, and an X key left down repeats:
      // the joined character is pressed and released here.
      if (std::optional<Placement> p = place(keysym_for_code_point(c))) {
        press_placement(*p, true);
        press_placement(*p, false);
      }
      return;
    }
    pending_high_ = 0;
    if (std::optional<Placement> p = place(keysym_for_code_point(unit))) {
      press_placement(*p, true);
      text_down_[unit] = *p;
    }
  }

  void text_unit_up(char16_t unit) {
    auto it = text_down_.find(unit);
    if (it == text_down_.end()) return;
    press_placement(it->second, false);
    text_down_.erase(it);
  }

  void named_key(KeySym keysym, bool down) {
    if (down) {
      KeyCode code = XKeysymToKeycode(display_, keysym);
      const unsigned keycode = code != 0 ? code : bind_spare(keysym);
      if (keycode == 0) return;
      fake_key(keycode, true);
      named_down_[keysym].push_back(keycode);
      return;
    }
    // Released on the keycode it was pressed on, even if the mapping moved meanwhile.
    auto it = named_down_.find(keysym);
    if (it != named_down_.end() && !it->second.empty()) {
      const unsigned keycode = it->second.back();
      it->second.pop_back();
      if (it->second.empty()) named_down_.erase(it);
      fake_key(keycode, false);
      return;
    }
    if (KeyCode code = XKeysymToKeycode(display_, keysym); code != 0) fake_key(code, false);
  }

  struct Binding {
    KeySym keysym = NoSymbol;
    std::uint64_t last_use = 0;
  };

  KeyboardLog log_;
  Display* display_ = nullptr;
  bool attempted_ = false;
  bool warned_ = false;
  int min_keycode_ = 8;
  int max_keycode_ = 255;
  std::vector<unsigned> spares_;
  std::map<unsigned, Binding> bound_;
  std::map<unsigned, int> held_;
  std::map<char16_t, Placement> text_down_;
  std::map<KeySym, std::vector<unsigned>> named_down_;
  char16_t pending_high_ = 0;
  std::uint64_t tick_ = 0;
};

}  // namespace

std::unique_ptr<Keyboard> make_xtest_keyboard(KeyboardLog log) {
  return std::make_unique<XTestKeyboard>(std::move(log));
}

}  // namespace velmora
