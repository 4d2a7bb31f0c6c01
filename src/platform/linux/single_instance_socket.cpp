#include "platform/linux/single_instance_socket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "appdata/app_data.h"

namespace velmora {

namespace {

constexpr std::size_t kMaxMessage = 64 * 1024;
constexpr int kPeerTimeoutMs = 2000;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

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

// Waits for the fd to be readable within the deadline; false on time-out or error.
bool wait_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeout_ms);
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

enum class Connect { HandedOver, NobodyListening, Failed };

Connect try_hand_over(const std::filesystem::path& path, const Handover& mine, std::string& error) {
  sockaddr_un addr;
  if (!fill_address(path, addr)) {
    error = "single-instance socket path too long: " + path.string();
    return Connect::Failed;
  }
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    error = "single-instance socket: " + os_error_description(errno);
    return Connect::Failed;
  }
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == ECONNREFUSED || errno == ENOENT) return Connect::NobodyListening;
    error = "single-instance connect: " + os_error_description(errno);
    return Connect::Failed;
  }
  // The arguments go only to a running instance of this same user.
  if (!peer_is_me(fd.get())) {
    error = "the single-instance socket belongs to another user: " + path.string();
    return Connect::Failed;
  }
  if (!write_all(fd.get(), encode_handover(mine))) {
    error = "single-instance hand-over: " + os_error_description(errno);
    return Connect::Failed;
  }
  ::shutdown(fd.get(), SHUT_WR);
  // The running instance answers one byte once it has the message; a vanished peer still
  // counts as handed over, as it was listening a moment ago.
  if (wait_readable(fd.get(), kPeerTimeoutMs)) {
    char ack;
    (void)::recv(fd.get(), &ack, 1, 0);
  }
  return Connect::HandedOver;
}

}  // namespace

std::string encode_handover(const Handover& handover) {
  nlohmann::json message = {{"args", handover.args}, {"cwd", handover.cwd}};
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
  return h;
}

std::variant<std::filesystem::path, std::string> single_instance_dir() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    return std::filesystem::path(runtime);
  }
  std::filesystem::path dir = "/tmp/velmora-sync-" + std::to_string(::geteuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return "cannot create " + dir.string() + ": " + os_error_description(errno);
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return "cannot inspect " + dir.string() + ": " + os_error_description(errno);
  // Someone else may have planted the folder or a link to their own before our first start.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0) {
    return "refusing " + dir.string() + ": not a private folder owned by this user";
  }
  return dir;
}

SingleInstance::Outcome SingleInstance::acquire(const std::filesystem::path& socket_path, const Handover& mine) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::string error;
    switch (try_hand_over(socket_path, mine, error)) {
      case Connect::HandedOver:
        return HandedOver{};
      case Connect::Failed:
        return error;
      case Connect::NobodyListening:
        break;
    }
    struct stat st {};
    if (::lstat(socket_path.c_str(), &st) == 0) {
      // Only a socket file is ours to clear; anything else there is left alone.
      if (!S_ISSOCK(st.st_mode)) return "refusing to replace " + socket_path.string() + ": not a socket";
      ::unlink(socket_path.c_str());
    }
    sockaddr_un addr;
    fill_address(socket_path, addr);
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return "single-instance socket: " + os_error_description(errno);
    mode_t old_mask = ::umask(0077);
    int bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int bind_errno = errno;
    ::umask(old_mask);
    if (bound != 0) {
      // Another start won the race between our connect and bind: hand over to it instead.
      if (bind_errno == EADDRINUSE) continue;
      return "single-instance bind " + socket_path.string() + ": " + os_error_description(bind_errno);
    }
    if (::listen(fd.get(), 8) != 0) return "single-instance listen: " + os_error_description(errno);
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    struct stat mine_st {};
    ::lstat(socket_path.c_str(), &mine_st);
    return std::unique_ptr<SingleInstance>(new SingleInstance(fd.release(), socket_path, mine_st.st_ino));
  }
  return "could not become or reach the running instance at " + socket_path.string();
}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  // A newer instance may already have replaced a socket we lost; remove only our own file.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_ino == inode_) ::unlink(path_.c_str());
}

std::optional<Handover> SingleInstance::accept_one() {
  if (fd_ < 0) return std::nullopt;
  Fd peer(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
  if (peer.get() < 0) return std::nullopt;
  if (!peer_is_me(peer.get())) return std::nullopt;
  std::string message;
  char buffer[4096];
  for (;;) {
    // A peer that sends nothing must not hold up the main thread for long.
    if (!wait_readable(peer.get(), kPeerTimeoutMs)) return std::nullopt;
    ssize_t n = ::recv(peer.get(), buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    message.append(buffer, static_cast<std::size_t>(n));
    if (message.size() > kMaxMessage) return std::nullopt;
  }
  auto handover = decode_handover(message);
  if (handover) write_all(peer.get(), "k");
  return handover;
}

}  // namespace velmora
