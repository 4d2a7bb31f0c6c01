/*
 * Keeps a crash record of keyboard changes on an X server as a small line-based text file, and
 * undoes from it what an earlier process left behind. Journal owns the locked file descriptor and
 * two sets of changes, those read at opening and those of this process; the file gets their union.
 * ChangeJournal sits on top: a call for a new change brings the file up to date before it returns,
 * while a call for an undoing merely notes it in undone_. The caller must flush its requests to
 * the server before settle, which strikes the noted undoings from the file.
 */
#include "platform/linux/keyboard_x11_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "appdata/app_data.h"
#include "platform/linux/keyboard_private_file.h"
#include "platform/linux/keyboard_x11_restore.h"
#include "platform/linux/runtime_dir.h"

namespace velmora::x11 {
namespace {

constexpr std::string_view kHeader = "velmora-sync x11 input journal 1";
constexpr std::string_view kEnd = "end";

// The union of both sets. Where both know what a keycode held before, the entry of a stays,
// because map insert skips existing keys; update passes the left-behind changes as a, so the older
// state wins.
ServerChanges merged(const ServerChanges& a, const ServerChanges& b) {
  ServerChanges out = a;
  out.keys_down.insert(b.keys_down.begin(), b.keys_down.end());
  out.repeat_off.insert(b.repeat_off.begin(), b.repeat_off.end());
  for (const auto& [keycode, keysyms] : b.spares) out.spares[keycode].insert(keysyms.begin(), keysyms.end());
  out.held_before.insert(b.held_before.begin(), b.held_before.end());
  out.caps_lock_off = a.caps_lock_off || b.caps_lock_off;
  return out;
}

// X keycodes run from 8 to 255. A number from the file outside that range makes parse_journal
// reject the whole text.
bool valid_keycode(unsigned long k) { return k >= 8 && k <= 255; }

}  // namespace

std::string journal_text(const ServerChanges& changes) {
  std::ostringstream out;
  out << kHeader << '\n';
  for (unsigned k : changes.keys_down) out << "key " << k << '\n';
  for (unsigned k : changes.repeat_off) out << "repeat " << k << '\n';
  for (const auto& [keycode, keysyms] : changes.spares) {
    out << "spare " << keycode;
    // The stream goes back to decimal after each keysym, since the keycodes on later lines are
    // read as decimal. Keycode 200 with keysym 0x416 gives "spare 200 0x416".
    for (unsigned long s : keysyms) out << " 0x" << std::hex << s << std::dec;
    out << '\n';
  }
  // A key that held nothing still gets its line, "before 200" with no keysyms, because put_back
  // skips a spare keycode that has no such entry.
  for (const auto& [keycode, keysyms] : changes.held_before) {
    out << "before " << keycode;
    for (unsigned long s : keysyms) out << " 0x" << std::hex << s << std::dec;
    out << '\n';
  }
  if (changes.caps_lock_off) out << "capslock\n";
  out << kEnd << '\n';
  return out.str();
}

// The file is rewritten in place, so a process that dies between the write and the truncation
// leaves the end of an older, longer text after the "end" line: it is not part of the journal.
std::optional<ServerChanges> parse_journal(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::string line;
  if (!std::getline(in, line) || line != kHeader) return std::nullopt;
  ServerChanges changes;
  while (std::getline(in, line)) {
    // The only successful way out: a text cut off before this line yields nothing, even if the
    // lines so far were well formed.
    if (line == kEnd) return changes;
    std::istringstream words(line);
    std::string kind;
    unsigned long keycode = 0;
    words >> kind;
    if (kind == "capslock") {
      changes.caps_lock_off = true;
      continue;
    }
    if (!(words >> keycode) || !valid_keycode(keycode)) return std::nullopt;
    const auto k = static_cast<unsigned>(keycode);
    if (kind == "key") {
      changes.keys_down.insert(k);
    } else if (kind == "repeat") {
      changes.repeat_off.insert(k);
    } else if (kind == "spare") {
      std::set<unsigned long>& keysyms = changes.spares[k];
      unsigned long keysym = 0;
      while (words >> std::hex >> keysym) keysyms.insert(keysym);
      // The loop stops both at the end of the line and at a word that is not a hex number; eof
      // tells the two apart. A spare line must also name at least one keysym, whereas a "before"
      // line may be empty.
      if (keysyms.empty() || !words.eof()) return std::nullopt;
    } else if (kind == "before") {
      std::vector<unsigned long>& keysyms = changes.held_before[k];
      unsigned long keysym = 0;
      while (words >> std::hex >> keysym) keysyms.push_back(keysym);
      if (!words.eof()) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Maps a display name to a plain file name: ":0.1" loses ".1" and becomes
// "velmora-sync-x11-input-_0". The dot is looked for after the last colon, so dots in a host name
// stay: "host.lan:10.0" ends in "host.lan_10". Characters outside letters, digits, '.' and '-'
// turn into '_', which also keeps a '/' out of the path.
std::string journal_name(std::string_view display) {
  // ":0.1" and ":0" are the same server: the screen number goes.
  if (const size_t colon = display.rfind(':'); colon != std::string_view::npos) {
    if (const size_t dot = display.find('.', colon); dot != std::string_view::npos) display = display.substr(0, dot);
  }
  std::string name = "velmora-sync-x11-input-";
  for (char c : display) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-';
    name += plain ? c : '_';
  }
  return name;
}

std::variant<std::unique_ptr<Journal>, Journal::InUse, std::string> Journal::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | kOwnFileOpenFlags, 0600);
  if (fd < 0) return "cannot open " + path.string() + ": " + os_error_description(errno);
  struct stat st {};
  // The checks use the open descriptor, not the path, so they apply to the very file that is
  // locked and written below. Any permission bit for group or others is enough to refuse it.
  if (::fstat(fd, &st) != 0 || !is_own_single_file(st) || (st.st_mode & 0077) != 0) {
    ::close(fd);
    return "refusing " + path.string() + ": not a private file owned by this user";
  }
  // The lock comes before the read, so the text cannot be that of a process that still holds the
  // journal. LOCK_NB makes a held lock return at once as InUse instead of blocking the start.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return InUse{};
    return "cannot lock " + path.string() + ": " + os_error_description(error);
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(text.size()));
    if (n < 0 && errno == EINTR) continue;
    // Reading ends at the end of the file, at an error, or once more than 1 MiB has been taken in.
    // What was read by then goes to the parser, and a text it rejects counts as no changes left
    // behind.
    if (n <= 0 || text.size() > 1 << 20) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ServerChanges left = parse_journal(text).value_or(ServerChanges{});
  // The new object takes over the descriptor, and with it the lock; its destructor closes it.
  return std::unique_ptr<Journal>(new Journal(fd, path, std::move(left)));
}

Journal::Journal(int fd, std::filesystem::path path, ServerChanges left_behind)
    : fd_(fd), path_(std::move(path)), left_behind_(std::move(left_behind)) {
  // Writes the journal out again at once, with the left-behind changes still in it, so another
  // crash before they are put back does not lose them.
  write();
}

Journal::~Journal() { ::close(fd_); }

void Journal::forget_left_behind() {
  left_behind_ = ServerChanges{};
  update();
}

bool Journal::update() {
  std::string text = journal_text(merged(left_behind_, changes_));
  // A repeated press of a held key changes nothing in the sets, so it costs no file access.
  if (text == written_) return true;
  written_ = std::move(text);
  return write();
}

bool Journal::write() {
  if (written_.empty()) written_ = journal_text(merged(left_behind_, changes_));
  size_t done = 0;
  while (done < written_.size()) {
    // Each write continues at offset done, so a short write is completed by the next round. The
    // file is cut to the new length only after the whole text is in place.
    const ssize_t n = ::pwrite(fd_, written_.data() + done, written_.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The next update tries the whole text again.
      written_.clear();
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return ::ftruncate(fd_, static_cast<off_t>(done)) == 0;
}

// Leaves journal_ null when there is no display name, no runtime folder or no usable file; the
// other methods test for that. InUse matches neither branch below and so passes without a warning.
ChangeJournal::ChangeJournal(Log log) : log_(std::move(log)) {
  const char* name = XDisplayName(nullptr);
  if (name == nullptr || *name == '\0') return;
  auto dir = private_runtime_dir();
  if (auto* error = std::get_if<std::string>(&dir)) {
    if (log_) log_("WARNING: keys held at a crash cannot be put back at the next start: " + *error);
    return;
  }
  auto opened = Journal::open(std::get<std::filesystem::path>(dir) / journal_name(name));
  if (auto* journal = std::get_if<std::unique_ptr<Journal>>(&opened)) {
    journal_ = std::move(*journal);
  } else if (auto* error = std::get_if<std::string>(&opened); error && log_) {
    log_("WARNING: keys held at a crash cannot be put back at the next start: " + *error);
  }
}

void ChangeJournal::put_back_left_behind(Display* display) {
  if (!journal_ || journal_->left_behind().empty()) return;
  Display* own = display == nullptr ? XOpenDisplay(nullptr) : nullptr;
  if (display == nullptr && own == nullptr) return;
  // put_back ends with XSync, so the server has handled the requests before forget_left_behind
  // takes them out of the file.
  put_back(display != nullptr ? display : own, journal_->left_behind());
  if (own != nullptr) XCloseDisplay(own);
  journal_->forget_left_behind();
  if (log_) log_("Put back the keys and keyboard settings a previous run left changed on the X display.");
}

void ChangeJournal::write() {
  // A failed write is reported once and does not stop the caller, whose change to the server goes
  // ahead unrecorded.
  if (!journal_ || journal_->update() || warned_) return;
  warned_ = true;
  if (log_) {
    log_("WARNING: cannot write the journal of keys held on the X display; after a crash the next start "
         "cannot put them back.");
  }
}

void ChangeJournal::key_down(unsigned keycode) {
  if (!journal_) return;
  journal_->changes().keys_down.insert(keycode);
  // A key pressed again before the next settle is down once more, so its earlier release must not
  // strike it from the journal.
  undone_.keys_down.erase(keycode);
  write();
}

void ChangeJournal::key_up(unsigned keycode) {
  // The file keeps the key until settle; a crash before the flush would otherwise leave it down
  // with no record.
  if (journal_) undone_.keys_down.insert(keycode);
}

void ChangeJournal::repeat_off(unsigned keycode) {
  if (!journal_) return;
  journal_->changes().repeat_off.insert(keycode);
  undone_.repeat_off.erase(keycode);
  write();
}

void ChangeJournal::repeat_on(unsigned keycode) {
  if (journal_) undone_.repeat_off.insert(keycode);
}

void ChangeJournal::spare_bound(unsigned keycode, unsigned long keysym, const std::vector<unsigned long>& before) {
  if (!journal_) return;
  // emplace keeps the first entry, so rebinding a key does not replace its original symbols with
  // one of our own bindings.
  journal_->changes().held_before.emplace(keycode, before);
  auto& mine = journal_->changes().spares[keycode];
  // Rebinding key 200 from keysym A to B marks A as undone and leaves both in the file, as the
  // server may still show either. After the flush, settle removes A and keeps B.
  for (unsigned long old : mine) {
    if (old != keysym) undone_.spares[keycode].insert(old);
  }
  mine.insert(keysym);
  if (auto it = undone_.spares.find(keycode); it != undone_.spares.end()) it->second.erase(keysym);
  write();
}

void ChangeJournal::spare_emptied(unsigned keycode) {
  if (!journal_) return;
  const auto& spares = journal_->changes().spares;
  // Copies all keysyms recorded for the key, so that settle empties its entry and drops it.
  if (auto it = spares.find(keycode); it != spares.end()) undone_.spares[keycode] = it->second;
}

void ChangeJournal::caps_lock_off() {
  if (!journal_) return;
  journal_->changes().caps_lock_off = true;
  undone_.caps_lock_off = false;
  write();
}

void ChangeJournal::caps_lock_on() {
  if (journal_) undone_.caps_lock_off = true;
}

void ChangeJournal::settle() {
  if (!journal_ || undone_.empty()) return;
  ServerChanges& j = journal_->changes();
  for (unsigned k : undone_.keys_down) j.keys_down.erase(k);
  for (unsigned k : undone_.repeat_off) j.repeat_off.erase(k);
  for (const auto& [k, keysyms] : undone_.spares) {
    auto it = j.spares.find(k);
    if (it == j.spares.end()) continue;
    for (unsigned long s : keysyms) it->second.erase(s);
    // What the key held before goes only with its last keysym; while one binding remains, put_back
    // still needs it.
    if (it->second.empty()) {
      j.spares.erase(it);
      j.held_before.erase(k);
    }
  }
  if (undone_.caps_lock_off) j.caps_lock_off = false;
  // Cleared so that a later settle does not strike the same key after a new press. One write then
  // covers all the undoings.
  undone_ = ServerChanges{};
  write();
}

}  // namespace velmora::x11
