#pragma once
// The spare keycodes of the X keyboard: keycodes the layout leaves empty, bound to a keysym
// for as long as it is typed when no key of the layout carries it.
#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "keyboard_xkb_keymap.h"
#include "platform/linux/keyboard_x11_journal.h"

namespace velmora::x11 {

// The keysyms of one key, as the core protocol has them.
std::vector<KeySym> keysyms_of(Display* display, unsigned keycode);

class SpareKeys {
 public:
  // Whether a key is held down (such a key is never rebound).
  using Held = std::function<bool(unsigned keycode)>;

  SpareKeys(ChangeJournal& journal, Held held) : journal_(journal), held_(std::move(held)) {}

  // The keycode bound to the keysym, binding one now if need be: the least recently used
  // binding that is not held down is replaced. 0 when every spare key is held. A binding
  // is trusted without asking the server while `mapping_current` (no one else changed the
  // mapping since). Waits until the server has the new mapping, so that clients have it
  // before the key arrives.
  unsigned bind(Display* display, KeySym keysym, bool mapping_current, int min_keycode, int max_keycode);

  bool bound(unsigned keycode) const { return bound_.count(keycode) > 0; }

  // After the keymap was loaded afresh: a new layout may have taken keycodes that were
  // spare, and wiped bindings.
  void keymap_reloaded(const xkb::Keymap& keymap);

  // Empties the keycodes bound, unless a layout loaded meanwhile has put its own symbols
  // there, or it is still held down. Answers whether the mapping was changed.
  bool unbind_all(Display* display);

  // Whether a one-key mapping change is one of ours (each is reported back once).
  bool take_own_change(unsigned keycode) { return own_changes_.erase(keycode) > 0; }

 private:
  struct Binding {
    KeySym keysym = NoSymbol;
    std::uint64_t last_use = 0;
  };

  bool is_empty_or_ours(Display* display, unsigned keycode);
  std::vector<unsigned long> held_before(Display* display, unsigned keycode);
  void find(Display* display, int min_keycode, int max_keycode);

  ChangeJournal& journal_;
  Held held_;
  std::vector<unsigned> spares_;
  std::map<unsigned, Binding> bound_;
  std::set<unsigned> own_changes_;
  std::uint64_t tick_ = 0;
};

}  // namespace velmora::x11
