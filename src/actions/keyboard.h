#pragma once
// The operating system's keyboard as the executor needs it: strokes that go down and come
// up, each a character of a typed text or a key of a combination.
//
// The plan is the same for every platform and is kept here: which stroke is which, which
// press a release ends, what is still down when everything must be let go of. A backend
// only presses what it is told and releases what it pressed.
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/combo_keys.h"

namespace velmora {

// What a backend pressed for one stroke, in the backend's own terms, handed back to it at the
// stroke's release: a stroke ends on the keys it started on, whatever the layout or the focus
// did in between.
struct Press {
  bool held = false;            // false: nothing stayed down, the release has nothing to do
  std::uint64_t key = 0;        // the backend's key (a key code, a keysym, a stroke of another keyboard)
  std::uint32_t modifiers = 0;  // what the backend holds around the key
  std::uint32_t flags = 0;      // the backend's own notes on the press
  std::uint8_t by = 0;          // which of its keyboards a router pressed it on
};

class Keyboard {
 public:
  // One press, from its down to its up.
  using Stroke = std::uint64_t;

  virtual ~Keyboard() = default;
  Keyboard() = default;
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // A character of a typed text goes down. A character beyond the BMP is released at once:
  // the system this program follows sends no key-up for one.
  Stroke press_character(char32_t character);
  // A key of a combination goes down, to stay down until the pad key comes up.
  Stroke press_key(const ComboKey& key);
  // Ends a stroke; a stroke already ended (by release_all) is left alone.
  void release(Stroke stroke);
  // The key-up of a combination key: ends its latest press still down. A key this keyboard
  // holds no press of (the layout changed between the pad key's down and up) gets whatever
  // up the platform sends for a key that is not down.
  void release_key(const ComboKey& key);
  // Releases every stroke still down and puts back what the backend changed in the system
  // while sending (a held key's auto-repeat, characters bound to spare keys). The keyboard
  // stays usable. May be called from another thread than the sending one.
  void release_all();

  // The platform code of the key that types the character in the active layout (Windows:
  // the scan code; X: the keycode of the character's unshifted keysym); 0 when none.
  virtual std::uint16_t character_key_code(char character) = 0;
  // The end of one typed text: a keyboard that could not type some of its characters names
  // them here, once per text.
  virtual void end_text() {}
  // What the user must be told when typed input cannot reach every window (in words a user
  // understands); empty while input works. May be called from any thread.
  virtual std::string input_notice() { return {}; }
  // From now on `changed` runs whenever input_notice() may have changed, on the thread that
  // changed it; it replaces the one before. What changed earlier is read from input_notice().
  // A keyboard that wraps another hands the watch on to it.
  virtual void watch_input_notice(std::function<void()> changed) {
    std::lock_guard lock(notice_watch_mutex_);
    notice_watch_ = std::move(changed);
  }

 protected:
  // A backend calls this after its notice changed, holding no lock of its own.
  void input_notice_changed() {
    std::function<void()> changed;
    {
      std::lock_guard lock(notice_watch_mutex_);
      changed = notice_watch_;
    }
    if (changed) changed();
  }
  // The backend's half. Each runs with the keyboard's strokes locked, so one at a time.
  virtual Press character_down(char32_t character) = 0;
  virtual Press key_down(const ComboKey& key) = 0;
  virtual void up(const Press& press) = 0;
  virtual void unpressed_key_up(const ComboKey&) {}
  // After release_all has ended every stroke.
  virtual void put_back() {}

 private:
  struct Down {
    Press press;
    std::optional<ComboKey> key;  // none for a character of a text
  };
  Stroke begin(Press press, std::optional<ComboKey> key);

  std::mutex strokes_mutex_;
  std::map<Stroke, Down> down_;
  Stroke next_ = 1;
  std::mutex notice_watch_mutex_;
  std::function<void()> notice_watch_;
};

// Header-only: the platform backends derive from it and link below the actions.
inline Keyboard::Stroke Keyboard::begin(Press press, std::optional<ComboKey> key) {
  const Stroke stroke = next_++;
  if (press.held) down_.emplace(stroke, Down{press, std::move(key)});
  return stroke;
}

inline Keyboard::Stroke Keyboard::press_character(char32_t character) {
  std::lock_guard lock(strokes_mutex_);
  Press press = character_down(character);
  if (character > 0xFFFF && press.held) {
    up(press);
    press.held = false;
  }
  return begin(press, std::nullopt);
}

inline Keyboard::Stroke Keyboard::press_key(const ComboKey& key) {
  std::lock_guard lock(strokes_mutex_);
  return begin(key_down(key), key);
}

inline void Keyboard::release(Stroke stroke) {
  std::lock_guard lock(strokes_mutex_);
  auto it = down_.find(stroke);
  if (it == down_.end()) return;
  const Press press = it->second.press;
  down_.erase(it);
  up(press);
}

inline void Keyboard::release_key(const ComboKey& key) {
  std::lock_guard lock(strokes_mutex_);
  for (auto it = down_.rbegin(); it != down_.rend(); ++it) {
    if (it->second.key != key) continue;
    const Press press = it->second.press;
    down_.erase(std::next(it).base());
    up(press);
    return;
  }
  unpressed_key_up(key);
}

inline void Keyboard::release_all() {
  std::lock_guard lock(strokes_mutex_);
  // The latest first, as hands let go: a combination's last key comes up before its modifiers.
  std::vector<Press> presses;
  for (auto it = down_.rbegin(); it != down_.rend(); ++it) presses.push_back(it->second.press);
  down_.clear();
  for (const Press& press : presses) up(press);
  put_back();
}

// Receives the backend's own diagnostic lines (e.g. no display to send input to).
using KeyboardLog = std::function<void(std::string_view line)>;

// The platform's keyboard. It sends from one thread only (the listener); release_all and the
// destructor, which releases too, may run on another.
std::unique_ptr<Keyboard> make_system_keyboard(KeyboardLog log);

}  // namespace velmora
