#pragma once
// What the XTest keyboard has changed on an X server and not yet put back: keys it holds
// down, keys whose auto-repeat it switched off, spare keycodes it bound, a Caps Lock it
// switched off. The changes outlive the process on the server, so they are written to a
// small private file before they are made; a start after a crash finds them there and puts
// back what is still as the dead instance left it.
#include <X11/Xlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::x11 {

struct ServerChanges {
  std::set<unsigned> keys_down;
  std::set<unsigned> repeat_off;
  // Keycode -> the keysyms it may carry from us (two while a binding is being replaced).
  std::map<unsigned, std::set<unsigned long>> spares;
  // Keycode -> what it held before we first bound it (nothing, for a spare keycode). A spare
  // keycode without it is not put back: who knows what it held.
  std::map<unsigned, std::vector<unsigned long>> held_before;
  bool caps_lock_off = false;

  bool empty() const {
    return keys_down.empty() && repeat_off.empty() && spares.empty() && held_before.empty() && !caps_lock_off;
  }
  bool operator==(const ServerChanges&) const = default;
};

// The file's text, and back; a text that is not a whole journal reads as nothing.
std::string journal_text(const ServerChanges& changes);
std::optional<ServerChanges> parse_journal(std::string_view text);

// The journal's file name for an X display: one per server, whatever the screen.
std::string journal_name(std::string_view display);

class Journal {
 public:
  // Another live process holds the journal (a second start about to hand over, say).
  struct InUse {};
  // Opens (creating, 0600) and locks the journal at path. The lock is held for the life of
  // the object: while it is held no other process takes the journal, and the kernel lets go
  // of it when the process dies however it dies. An error text when the file cannot be used:
  // anything but a private regular file of the user's under this one name (a symbolic or
  // hard link, a FIFO, a folder, another user's file) is left as it is.
  static std::variant<std::unique_ptr<Journal>, InUse, std::string> open(const std::filesystem::path& path);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // What the file held when it was opened: the changes a dead instance left.
  const ServerChanges& left_behind() const { return left_behind_; }
  void forget_left_behind();

  // The changes of this process; every call to update writes the file before returning.
  ServerChanges& changes() { return changes_; }
  // Writes the file when anything differs from what it holds; false when the write failed.
  bool update();

 private:
  Journal(int fd, std::filesystem::path path, ServerChanges left_behind);
  bool write();

  int fd_;
  std::filesystem::path path_;
  ServerChanges left_behind_;
  ServerChanges changes_;
  std::string written_;
};

// The journal as the XTest keyboard keeps it while it changes the server. A change is in the
// file before it is sent; its undoing comes out of the file only once the undoing has been
// flushed to the server (settle), so that a crash in between leaves it to be put back rather
// than forgotten. Without a journal file every call does nothing.
class ChangeJournal {
 public:
  using Log = std::function<void(std::string_view line)>;

  // Opens the journal of the X display in the private runtime folder. Without a runtime
  // folder, or beside a live instance on the same display (a second start that hands over
  // and ends), the keyboard works without a journal.
  explicit ChangeJournal(Log log);

  // What a dead instance left changed is put back at once, on the display given or through
  // a connection of its own; without a display it stays in the journal for the next try.
  void put_back_left_behind(Display* display);

  void key_down(unsigned keycode);
  void key_up(unsigned keycode);
  void repeat_off(unsigned keycode);
  void repeat_on(unsigned keycode);
  // While a binding is replaced the key may carry either keysym; `before` is what the key
  // held before its first binding.
  void spare_bound(unsigned keycode, unsigned long keysym, const std::vector<unsigned long>& before);
  void spare_emptied(unsigned keycode);
  void caps_lock_off();
  void caps_lock_on();
  // Called once everything sent so far has been flushed to the server.
  void settle();

 private:
  void write();

  Log log_;
  std::unique_ptr<Journal> journal_;
  bool warned_ = false;
  // Undoings sent but maybe not yet flushed, taken out of the journal at the next settle.
  ServerChanges undone_;
};

}  // namespace velmora::x11
