#include "platform/linux/single_instance_socket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "appdata/app_data.h"
#include "platform/linux/runtime_dir.h"
#include "platform/linux/unique_fd.h"

namespace velmora {

namespace {

constexpr std::size_t kMaxMessage = 64 * 1024;
constexpr int kPeerTimeoutMs = 2000;
// The whole message of a second start, not each read, must arrive within this time.
constexpr guint kHandoverDeadlineMs = 2000;
// More peers than this at once are not second starts of a person: the one waiting longest
// makes room for a new one (a real second start sends its message at once, so it is never
// the one waiting longest).
constexpr std::size_t kMaxPendingPeers = 16;
// How long a start waits for the winner of the lock to listen on its socket and take its
// hand-over; a refused hand-over (peers crowding the running instance) is retried meanwhile.
constexpr auto kWinnerWait = std::chrono::seconds(10);
constexpr auto kRetryPause = std::chrono::milliseconds(20);

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // A path that does not fit would be cut short; never fall back to the abstract namespace.
  if (text.empty() || text.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, text.data(), text.size());
  return true;
}

bool peer_is_me(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

using Deadline = std::chrono::steady_clock::time_point;

int ms_until(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for the fd to be readable (or hung up) before the deadline; false on time-out or error.
bool wait_readable(int fd, Deadline deadline) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, ms_until(deadline));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

enum class Connect {
  HandedOver,       // the running instance has the message (or it waits in its socket)
  NobodyListening,  // no socket, or nobody behind it: the lock decides again
  Refused,          // an instance listens but did not take this connection: try again
  Failed,
};

using LogLine = std::function<void(std::string_view)>;

Connect try_hand_over(const std::filesystem::path& path, const Handover& mine, Deadline deadline,
                      std::string& error, const LogLine& log) {
  sockaddr_un addr;
  if (!fill_address(path, addr)) {
    error = "single-instance socket path too long: " + path.string();
    return Connect::Failed;
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    error = "single-instance socket: " + os_error_description(errno);
    return Connect::Failed;
  }
  // A running instance that stopped accepting must not hold this start for ever.
  timeval limit{kPeerTimeoutMs / 1000, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == ECONNREFUSED || errno == ENOENT) return Connect::NobodyListening;
    error = "single-instance connect: " + os_error_description(errno);
    // A full queue of waiting connections (EAGAIN once the send time-out passed).
    if (errno == EAGAIN || errno == EINTR) return Connect::Refused;
    return Connect::Failed;
  }
  // The arguments go only to a running instance of this same user.
  if (!peer_is_me(fd.get())) {
    error = "the single-instance socket belongs to another user: " + path.string();
    return Connect::Failed;
  }
  // A running instance crowded by other peers closes the connection before reading it:
  // the write fails ("Broken pipe") or the answer never comes, and the next try gets in.
  if (!write_all(fd.get(), encode_handover(mine))) {
    error = "single-instance hand-over: " + os_error_description(errno);
    return Connect::Refused;
  }
  ::shutdown(fd.get(), SHUT_WR);
  // The running instance answers one byte once it has the message. Its main thread may be
  // busy (still starting, say): the message then waits in its socket, is read whenever its
  // loop runs, and counts as handed over, as only a closed connection refuses it.
  const Deadline answer_by = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerTimeoutMs));
  if (!wait_readable(fd.get(), answer_by)) {
    log("WARNING: the running instance has not confirmed this start's hand-over yet (busy); "
        "it takes it when it is ready");
    return Connect::HandedOver;
  }
  char ack;
  const ssize_t n = ::recv(fd.get(), &ack, 1, 0);
  if (n == 1) return Connect::HandedOver;
  error = "single-instance hand-over: " +
          (n < 0 ? os_error_description(errno) : std::string("the running instance closed the connection"));
  return Connect::Refused;
}

}  // namespace

namespace {

// Launchers make short printable tokens; anything else is not one, and is not passed on to
// the desktop in the window's properties.
constexpr std::size_t kMaxTokenLength = 512;

bool plausible_token(std::string_view token) {
  if (token.empty() || token.size() > kMaxTokenLength) return false;
  return std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

}  // namespace

std::string launcher_activation_token() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && plausible_token(value)) return value;
  }
  return {};
}

std::string encode_handover(const Handover& handover) {
  nlohmann::json message = {{"args", handover.args}, {"cwd", handover.cwd}};
  if (!handover.activation_token.empty()) message["activation_token"] = handover.activation_token;
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Handover> decode_handover(const std::string& text) {
  if (text.find('\0') != std::string::npos) return std::nullopt;
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  Handover h;
  auto args = message.find("args");
  if (args == message.end() || !args->is_array()) return std::nullopt;
  for (const auto& a : *args) {
    if (!a.is_string()) return std::nullopt;
    h.args.push_back(a.get<std::string>());
  }
  auto cwd = message.find("cwd");
  if (cwd == message.end() || !cwd->is_string()) return std::nullopt;
  h.cwd = cwd->get<std::string>();
  // A start without a token, or from a version that sent none, still hands over its arguments.
  auto token = message.find("activation_token");
  if (token != message.end()) {
    if (!token->is_string()) return std::nullopt;
    if (plausible_token(token->get_ref<const std::string&>())) h.activation_token = token->get<std::string>();
  }
  return h;
}

std::variant<std::filesystem::path, std::string> single_instance_dir() { return private_runtime_dir(); }

std::filesystem::path single_instance_lock_path(const std::filesystem::path& socket_path) {
  return std::filesystem::path(socket_path).replace_extension(".lock");
}

namespace {

// What the user can do about a lock file that is not theirs: it is found in a folder others
// may write to (a runtime folder set to /tmp, say), and only a private one keeps it out.
std::string lock_refusal(const std::filesystem::path& path, std::string why) {
  const std::filesystem::path folder = path.parent_path();
  struct stat st {};
  const bool shared = ::stat(folder.c_str(), &st) == 0 && (st.st_uid != ::geteuid() || (st.st_mode & 0022) != 0);
  std::string text = std::move(why) + " (in the folder " + folder.string() +
                     (shared ? ", which other users can write to: set XDG_RUNTIME_DIR to a private folder of yours)"
                             : ")");
  return text;
}

// Opens (creating) the lock file; refuses a link or a file of someone else planted there.
std::variant<int, std::string> open_lock_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return lock_refusal(path, "cannot open " + path.string() + ": " + os_error_description(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return lock_refusal(path, "refusing " + path.string() + ": not a regular file owned by this user");
  }
  return fd;
}

}  // namespace

SingleInstance::SingleInstance(int fd, int lock_fd, std::filesystem::path path, unsigned long long inode)
    : fd_(fd), lock_fd_(lock_fd), path_(std::move(path)), inode_(inode) {}

SingleInstance::Outcome SingleInstance::acquire(const std::filesystem::path& socket_path, const Handover& mine,
                                                Mode mode, std::function<void(std::string_view line)> log) {
  if (!log) log = [](std::string_view line) { debug_log(line); };
  sockaddr_un addr;
  if (!fill_address(socket_path, addr)) return "single-instance socket path too long: " + socket_path.string();
  auto opened = open_lock_file(single_instance_lock_path(socket_path));
  if (auto* error = std::get_if<std::string>(&opened)) return *error;
  UniqueFd lock(std::get<int>(opened));

  const auto give_up = std::chrono::steady_clock::now() + kWinnerWait;
  std::string error;
  // This start ends without a window either way; the log is where the user can see why.
  const auto gave_up = [&log](std::string why) {
    log("ERROR: a second start could not reach the running instance: " + why);
    return why;
  };
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      // The lock is the kernel's word that nobody else runs, so any socket file is stale.
      if (mode == Mode::HandOverOnly) return NoneRunning{};
      struct stat st {};
      if (::lstat(socket_path.c_str(), &st) == 0) {
        // Only a socket file is ours to clear; anything else there is left alone.
        if (!S_ISSOCK(st.st_mode)) return "refusing to replace " + socket_path.string() + ": not a socket";
        ::unlink(socket_path.c_str());
      }
      UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (fd.get() < 0) return "single-instance socket: " + os_error_description(errno);
      mode_t old_mask = ::umask(0077);
      int bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      int bind_errno = errno;
      ::umask(old_mask);
      if (bound != 0) return "single-instance bind " + socket_path.string() + ": " + os_error_description(bind_errno);
      if (::listen(fd.get(), SOMAXCONN) != 0) return "single-instance listen: " + os_error_description(errno);
      struct stat mine_st {};
      ::lstat(socket_path.c_str(), &mine_st);
      return std::unique_ptr<SingleInstance>(
          new SingleInstance(fd.release(), lock.release(), socket_path, mine_st.st_ino));
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return "single-instance lock: " + os_error_description(errno);
    }
    switch (try_hand_over(socket_path, mine, give_up, error, log)) {
      case Connect::HandedOver:
        return HandedOver{};
      case Connect::Failed:
        return gave_up(error);
      case Connect::NobodyListening:
        // The winner is between its lock and its listen, or is ending: ask again shortly.
      case Connect::Refused:
        break;
    }
    if (std::chrono::steady_clock::now() + kRetryPause > give_up) {
      return gave_up("the running instance at " + socket_path.string() + " does not answer" +
                     (error.empty() ? std::string() : " (" + error + ")"));
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

struct SingleInstance::Peer {
  SingleInstance* owner = nullptr;
  int fd = -1;
  std::uint64_t arrival = 0;
  std::string message;
  guint io_source = 0;
  guint timer_source = 0;
};

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release() {
  while (!peers_.empty()) drop_peer(peers_.begin()->first);
  if (listen_source_) g_source_remove(listen_source_);
  listen_source_ = 0;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    // Unlinked while the lock is held, so no newer instance's socket can be the one removed.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_ino == inode_) ::unlink(path_.c_str());
  }
  // The lock file itself stays: removing it would let two starts lock two different files.
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

void SingleInstance::watch(std::function<void(Handover)> on_handover) {
  on_handover_ = std::move(on_handover);
  if (fd_ < 0 || listen_source_) return;
  listen_source_ = g_unix_fd_add(
      fd_, G_IO_IN,
      [](gint, GIOCondition, gpointer self) -> gboolean {
        static_cast<SingleInstance*>(self)->accept_waiting();
        return G_SOURCE_CONTINUE;
      },
      this);
}

void SingleInstance::accept_waiting() {
  for (;;) {
    int peer_fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (peer_fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // EAGAIN: nothing more waiting; anything else: try at the next wake-up
    }
    if (!peer_is_me(peer_fd)) {
      ::close(peer_fd);
      continue;
    }
    if (peers_.size() >= kMaxPendingPeers) drop_longest_waiting();
    auto peer = std::make_unique<Peer>();
    peer->owner = this;
    peer->fd = peer_fd;
    peer->arrival = arrivals_++;
    Peer* raw = peer.get();
    peers_[peer_fd] = std::move(peer);
    raw->io_source = g_unix_fd_add(
        peer_fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint fd, GIOCondition, gpointer data) -> gboolean {
          static_cast<Peer*>(data)->owner->read_peer(fd);
          // read_peer removes the source itself when the peer is done.
          return G_SOURCE_CONTINUE;
        },
        raw);
    raw->timer_source = g_timeout_add(
        kHandoverDeadlineMs,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<Peer*>(data);
          p->timer_source = 0;
          p->owner->drop_peer(p->fd);
          return G_SOURCE_REMOVE;
        },
        raw);
    // A second start sends its whole message right after connecting: it is often complete
    // by now, and taking it at once keeps it from ever waiting behind other peers.
    read_peer(peer_fd);
  }
}

void SingleInstance::drop_longest_waiting() {
  auto oldest = peers_.end();
  for (auto it = peers_.begin(); it != peers_.end(); ++it) {
    if (oldest == peers_.end() || it->second->arrival < oldest->second->arrival) oldest = it;
  }
  if (oldest != peers_.end()) drop_peer(oldest->first);
}

void SingleInstance::read_peer(int peer_fd) {
  auto it = peers_.find(peer_fd);
  if (it == peers_.end()) return;
  Peer& peer = *it->second;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(peer_fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      peer.message.append(buffer, static_cast<std::size_t>(n));
      if (peer.message.size() > kMaxMessage) return drop_peer(peer_fd);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0) return drop_peer(peer_fd);
    break;  // the peer has sent its whole message
  }
  auto handover = decode_handover(peer.message);
  if (handover) (void)::send(peer_fd, "k", 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  drop_peer(peer_fd);
  if (handover && on_handover_) on_handover_(std::move(*handover));
}

void SingleInstance::drop_peer(int peer_fd) {
  auto it = peers_.find(peer_fd);
  if (it == peers_.end()) return;
  if (it->second->io_source) g_source_remove(it->second->io_source);
  if (it->second->timer_source) g_source_remove(it->second->timer_source);
  ::close(peer_fd);
  peers_.erase(it);
}

}  // namespace velmora
