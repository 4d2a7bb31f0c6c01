#include "platform/linux/single_instance_socket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include "temp_dir.h"

namespace velmora {
namespace {

using testing::TempDir;

bool wait_for_connection(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 30000) == 1;
}

std::unique_ptr<SingleInstance> become_primary(const std::filesystem::path& path) {
  auto outcome = SingleInstance::acquire(path, Handover{});
  if (auto* error = std::get_if<std::string>(&outcome)) ADD_FAILURE() << *error;
  if (!std::holds_alternative<std::unique_ptr<SingleInstance>>(outcome)) return nullptr;
  return std::move(std::get<std::unique_ptr<SingleInstance>>(outcome));
}

TEST(SingleInstance, SecondStartHandsOverArgumentsAndWorkingDirectory) {
  TempDir dir;
  const auto path = dir / "app.sock";
  auto primary = become_primary(path);
  ASSERT_TRUE(primary);
  Handover mine{{"--one", "two words", "ünï"}, "/work dir"};
  auto second = std::async(std::launch::async, [&] { return SingleInstance::acquire(path, mine); });
  ASSERT_TRUE(wait_for_connection(primary->listen_fd()));
  auto received = primary->accept_one();
  ASSERT_TRUE(received);
  EXPECT_EQ(received->args, mine.args);
  EXPECT_EQ(received->cwd, mine.cwd);
  EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(second.get()));
}

TEST(SingleInstance, ReleaseLetsALaterStartBecomeTheRunningInstance) {
  TempDir dir;
  const auto path = dir / "app.sock";
  auto primary = become_primary(path);
  ASSERT_TRUE(primary);
  primary->release();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(become_primary(path));
}

TEST(SingleInstance, StaleSocketFromACrashedInstanceDoesNotBlockStartUp) {
  TempDir dir;
  const auto path = dir / "app.sock";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);  // the file stays, nobody listens
  ASSERT_TRUE(std::filesystem::is_socket(path));
  auto primary = become_primary(path);
  ASSERT_TRUE(primary);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u) << "the socket must be private to its user";
}

TEST(SingleInstance, SomethingOtherThanASocketAtThePathIsNotRemoved) {
  TempDir dir;
  const auto path = dir / "app.sock";
  testing::write_file(path, "keep me");
  auto outcome = SingleInstance::acquire(path, Handover{});
  EXPECT_TRUE(std::holds_alternative<std::string>(outcome));
  EXPECT_EQ(testing::read_file(path), "keep me");
}

TEST(SingleInstance, MalformedHandOverIsIgnored) {
  TempDir dir;
  const auto path = dir / "app.sock";
  auto primary = become_primary(path);
  ASSERT_TRUE(primary);
  for (std::string junk : {std::string("nonsense"), std::string(R"({"args":"x","cwd":"/"})"),
                           std::string(R"({"args":[1],"cwd":"/"})"), std::string(R"({"args":[]})")}) {
    SCOPED_TRACE(junk);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
    ::shutdown(fd, SHUT_WR);
    ASSERT_TRUE(wait_for_connection(primary->listen_fd()));
    EXPECT_FALSE(primary->accept_one());
    ::close(fd);
  }
}

TEST(SingleInstance, PeerOfAnotherUserIsRejected) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a peer of another user";
  TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const auto path = dir / "app.sock";
  auto primary = become_primary(path);
  ASSERT_TRUE(primary);
  // Open the socket file itself to everyone so that only the peer check stands in the way.
  ::chmod(path.c_str(), 0777);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
    std::string message = encode_handover(Handover{{"evil"}, "/"});
    // The running instance may already have dropped us: that is a rejection too.
    if (::send(fd, message.data(), message.size(), MSG_NOSIGNAL) < 0) ::_exit(0);
    ::shutdown(fd, SHUT_WR);
    char ack;
    ::_exit(::read(fd, &ack, 1) == 1 ? 6 : 0);
  }
  ASSERT_TRUE(wait_for_connection(primary->listen_fd()));
  EXPECT_FALSE(primary->accept_one());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the foreign peer must get no acknowledgement";
}

TEST(SingleInstance, RuntimeFolderComesFromTheEnvironment) {
  TempDir dir;
  testing::ScopedEnv env("XDG_RUNTIME_DIR", dir.path().string());
  auto found = single_instance_dir();
  ASSERT_TRUE(std::holds_alternative<std::filesystem::path>(found));
  EXPECT_EQ(std::get<std::filesystem::path>(found), dir.path());
}

}  // namespace
}  // namespace velmora
