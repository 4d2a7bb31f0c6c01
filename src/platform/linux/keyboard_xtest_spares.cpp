#include "platform/linux/keyboard_xtest_spares.h"

#include <cstddef>
#include <optional>

namespace velmora::x11 {

std::vector<KeySym> keysyms_of(Display* display, unsigned keycode) {
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(keycode), 1, &per);
  std::vector<KeySym> out;
  if (syms != nullptr) {
    out.assign(syms, syms + per);
    XFree(syms);
  }
  return out;
}

void SpareKeys::keymap_reloaded(const xkb::Keymap& keymap) {
  spares_.clear();
  for (auto it = bound_.begin(); it != bound_.end();) {
    if (keymap.loaded() && keymap.symbol(it->first, 0, 0) != it->second.keysym) {
      journal_.spare_emptied(it->first);
      it = bound_.erase(it);
    } else {
      ++it;
    }
  }
}

// What the key carries when no binding of ours is on it: a spare key is found empty.
std::vector<unsigned long> SpareKeys::held_before(Display* display, unsigned keycode) {
  if (bound_.count(keycode) > 0) return {};
  std::vector<unsigned long> held;
  for (KeySym s : keysyms_of(display, keycode)) held.push_back(s);
  while (!held.empty() && held.back() == NoSymbol) held.pop_back();
  return held;
}

bool SpareKeys::is_empty_or_ours(Display* display, unsigned keycode) {
  const std::vector<KeySym> syms = keysyms_of(display, keycode);
  bool empty = true;
  for (KeySym s : syms) empty = empty && s == NoSymbol;
  if (empty) return true;
  auto it = bound_.find(keycode);
  return it != bound_.end() && !syms.empty() && syms[0] == it->second.keysym;
}

void SpareKeys::find(Display* display, int min_keycode, int max_keycode) {
  spares_.clear();
  const int count = max_keycode - min_keycode + 1;
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(min_keycode), count, &per);
  if (syms == nullptr) return;
  // From the top down: the highest keycodes are the least likely to be on a real keyboard.
  for (int k = max_keycode; k >= min_keycode; --k) {
    bool empty = true;
    for (int i = 0; i < per && empty; ++i) empty = syms[(k - min_keycode) * per + i] == NoSymbol;
    if (empty || bound_.count(static_cast<unsigned>(k)) > 0) spares_.push_back(static_cast<unsigned>(k));
  }
  XFree(syms);
}

unsigned SpareKeys::bind(Display* display, KeySym keysym, bool mapping_current, int min_keycode, int max_keycode) {
  ++tick_;
  for (auto& [keycode, binding] : bound_) {
    if (binding.keysym != keysym) continue;
    if (mapping_current) {
      binding.last_use = tick_;
      return keycode;
    }
    const std::vector<KeySym> syms = keysyms_of(display, keycode);
    if (!syms.empty() && syms[0] == keysym) {
      binding.last_use = tick_;
      return keycode;
    }
  }
  if (spares_.empty()) find(display, min_keycode, max_keycode);
  std::optional<unsigned> chosen;
  while (!chosen) {
    std::optional<std::size_t> best;
    std::uint64_t oldest = UINT64_MAX;
    for (std::size_t i = 0; i < spares_.size(); ++i) {
      if (held_(spares_[i])) continue;
      auto it = bound_.find(spares_[i]);
      const std::uint64_t last = it == bound_.end() ? 0 : it->second.last_use;
      if (last < oldest) {
        oldest = last;
        best = i;
      }
    }
    if (!best) return 0;
    if (is_empty_or_ours(display, spares_[*best])) {
      chosen = spares_[*best];
    } else {
      // A layout loaded meanwhile uses this keycode now.
      bound_.erase(spares_[*best]);
      spares_.erase(spares_.begin() + static_cast<std::ptrdiff_t>(*best));
    }
  }
  // Both levels carry the keysym, so a held Shift cannot change it.
  KeySym syms[2] = {keysym, keysym};
  journal_.spare_bound(*chosen, keysym, held_before(display, *chosen));
  XChangeKeyboardMapping(display, static_cast<int>(*chosen), 2, syms, 1);
  own_changes_.insert(*chosen);
  XSync(display, False);
  bound_[*chosen] = Binding{keysym, tick_};
  return *chosen;
}

bool SpareKeys::unbind_all(Display* display) {
  bool changed = false;
  for (const auto& [keycode, binding] : bound_) {
    if (held_(keycode)) continue;
    const std::vector<KeySym> syms = keysyms_of(display, keycode);
    journal_.spare_emptied(keycode);
    // A layout loaded meanwhile has its own symbols there: no longer ours to empty.
    if (syms.empty() || syms[0] != binding.keysym) continue;
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(display, static_cast<int>(keycode), 1, &none, 1);
    own_changes_.insert(keycode);
    changed = true;
  }
  bound_.clear();
  spares_.clear();
  return changed;
}

}  // namespace velmora::x11
