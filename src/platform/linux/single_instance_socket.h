#pragma once
// One running instance per user: the start that holds the lock file listens on a Unix
// stream socket beside it in a private folder; a later start connects, hands over its
// arguments and working directory as one JSON message, and ends.
#include <filesystem>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora {

struct Handover {
  std::vector<std::string> args;
  std::string cwd;
  // The launcher's activation token of the second start (XDG_ACTIVATION_TOKEN, else
  // DESKTOP_STARTUP_ID): without it a desktop that prevents focus stealing may leave the
  // window it brings up behind the others. Empty when the start had none.
  std::string activation_token{};
};

// The token a launcher gave this process, from its environment; empty when there is none.
std::string launcher_activation_token();

// The folder for the socket: $XDG_RUNTIME_DIR when set, else the private (0700) folder
// "velmora-sync" in the user's cache folder ($XDG_CACHE_HOME or ~/.cache), owned by this user
// and not a symbolic link. An error text when neither is usable.
std::variant<std::filesystem::path, std::string> single_instance_dir();

class SingleInstance {
 public:
  struct HandedOver {};
  struct NoneRunning {};
  using Outcome = std::variant<std::unique_ptr<SingleInstance>, HandedOver, NoneRunning, std::string>;

  enum class Mode {
    BecomeOrHandOver,
    // For requests that mean nothing without a running instance: never becomes it, and
    // answers NoneRunning when there is none.
    HandOverOnly,
  };

  // Becomes the running instance at socket_path, or hands `mine` to the one running there;
  // handed over means the running instance confirmed it, or has it waiting in its socket
  // while its main thread is busy. Which start runs is decided by an
  // flock on the lock file beside the socket, so that of simultaneous starts exactly one wins;
  // a socket file left by a crashed instance is replaced. A hand-over refused by a crowded
  // instance is tried again until a deadline; a failure to hand over is also logged, through
  // `log` when given (the diagnostic log otherwise).
  static Outcome acquire(const std::filesystem::path& socket_path, const Handover& mine,
                         Mode mode = Mode::BecomeOrHandOver,
                         std::function<void(std::string_view line)> log = nullptr);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  int listen_fd() const { return fd_; }

  // Serves second starts from the default GLib main context: each valid hand-over of
  // the same user reaches on_handover there. Nothing in it blocks: a peer's message is read as
  // it arrives, must be complete within a deadline and a size cap, and is dropped otherwise.
  void watch(std::function<void(Handover)> on_handover);

  // Connections accepted whose message is still awaited.
  std::size_t pending_peers() const { return peers_.size(); }

  // Stops listening and removes the socket file, so that a later start becomes the running one.
  void release();

 private:
  struct Peer;
  SingleInstance(int fd, int lock_fd, std::filesystem::path path, unsigned long long inode);
  void accept_waiting();
  void read_peer(int peer_fd);
  void drop_peer(int peer_fd);
  void drop_longest_waiting();

  int fd_ = -1;
  int lock_fd_ = -1;
  std::filesystem::path path_;
  unsigned long long inode_ = 0;
  unsigned listen_source_ = 0;
  std::function<void(Handover)> on_handover_;
  std::map<int, std::unique_ptr<Peer>> peers_;
  std::uint64_t arrivals_ = 0;
};

// The lock file that decides the running instance for a socket path.
std::filesystem::path single_instance_lock_path(const std::filesystem::path& socket_path);

std::string encode_handover(const Handover& handover);
std::optional<Handover> decode_handover(const std::string& text);

}  // namespace velmora
