#pragma once
// One running instance per user: the first start listens on a Unix stream socket in a
// private folder; a later start connects, hands over its arguments and working directory as
// one JSON message, and ends.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmora {

struct Handover {
  std::vector<std::string> args;
  std::string cwd;
};

// The folder for the socket: $XDG_RUNTIME_DIR when set, else a private 0700 folder under /tmp
// that is owned by this user and not a symbolic link. An error text when neither is usable.
std::variant<std::filesystem::path, std::string> single_instance_dir();

class SingleInstance {
 public:
  struct HandedOver {};
  using Outcome = std::variant<std::unique_ptr<SingleInstance>, HandedOver, std::string>;

  // Becomes the running instance at socket_path, or hands `mine` to the one running there.
  // A stale socket file left by a crashed instance is removed and replaced.
  static Outcome acquire(const std::filesystem::path& socket_path, const Handover& mine);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  int listen_fd() const { return fd_; }

  // Accepts one pending connection. Returns its hand-over, or nothing when the peer is another
  // user, sends no valid message in time or the connection failed.
  std::optional<Handover> accept_one();

  // Stops listening and removes the socket file, so that a later start becomes the running one.
  void release();

 private:
  SingleInstance(int fd, std::filesystem::path path, unsigned long long inode)
      : fd_(fd), path_(std::move(path)), inode_(inode) {}
  int fd_ = -1;
  std::filesystem::path path_;
  unsigned long long inode_ = 0;
};

std::string encode_handover(const Handover& handover);
std::optional<Handover> decode_handover(const std::string& text);

}  // namespace velmora
