#pragma once
// The operating system's keyboard as the executor needs it: one keyboard record at a time,
// and the platform code of the key that types a character.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "actions/combo_keys.h"

namespace velmora {

struct KeyboardRecord {
  enum class Kind {
    kTextUnitDown,       // one UTF-16 code unit of a typed text
    kTextUnitUp,
    kNamedKeyDown,       // a key of the name table
    kNamedKeyUp,
    kCharacterKeyDown,   // the key of a character, by its platform code, shift state unsent
    kCharacterKeyUp,
  };
  Kind kind = Kind::kTextUnitDown;
  char16_t unit = 0;               // text unit records
  NamedKeyCode named;              // named key records
  std::uint16_t platform_code = 0; // character key records

  bool operator==(const KeyboardRecord&) const = default;
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Sends one record to the operating system by itself. Refused input is not reported.
  virtual void send(const KeyboardRecord& record) = 0;
  // The platform code of the key that types the character in the active layout (Windows:
  // the scan code; X: the keycode of the character's unshifted keysym); 0 when none.
  virtual std::uint16_t character_key_code(char character) = 0;
  // Releases every key this keyboard still holds down and puts back what it changed in the
  // system while sending (a held key's auto-repeat, characters bound to spare keys). The
  // keyboard stays usable. May be called from another thread than the sending one.
  virtual void release_all() = 0;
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

 private:
  std::mutex notice_watch_mutex_;
  std::function<void()> notice_watch_;
};

// Receives the backend's own diagnostic lines (e.g. no display to send input to).
using KeyboardLog = std::function<void(std::string_view line)>;

// The platform's keyboard. It sends from one thread only (the listener); release_all and the
// destructor, which releases too, may run on another.
std::unique_ptr<Keyboard> make_system_keyboard(KeyboardLog log);

}  // namespace velmora
