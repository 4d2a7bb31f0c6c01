#include "platform/linux/single_instance_socket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "temp_dir.h"

namespace velmora {
namespace {

using testing::TempDir;

using Clock = std::chrono::steady_clock;

// Runs the thread-default GLib loop, where the running instance serves second starts, until
// done() or the time limit.
template <class Done>
bool pump_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  // A steady clock keeps the limit correct even if the system time is changed during a test.
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    // FALSE makes each iteration return at once when nothing is ready, so this drains the pending
    // events. The short sleep afterwards keeps the wait from using a whole core.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Returns a connected socket that the caller must close, or -1 if nobody accepts connections at
// the path. The path and its closing NUL must fit into sun_path, since strcpy does not check the
// length.
int connect_to(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Every hand-over the running instance receives.
struct Received {
  // Filled from the loop on the pumping thread, so tests can read it between pumps without a lock.
  // The callback keeps a pointer to this object, which must therefore stay in place while the loop
  // runs.
  std::vector<Handover> handovers;
  void watch(SingleInstance& primary) {
    primary.watch([this](Handover h) { handovers.push_back(std::move(h)); });
  }
};

// Returns null for any outcome other than becoming the instance, so callers assert on the result
// before using it. An error text is also reported as a test failure here.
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
  Received received;
  received.watch(*primary);
  // A space and non-ASCII letters show that arguments arrive as separate, unchanged strings and
  // are not joined or re-encoded.
  Handover mine{{"--one", "two words", "ünï"}, "/work dir"};
  // The second start runs on its own thread because the instance answers only while this thread
  // pumps the loop.
  auto second = std::async(std::launch::async, [&] { return SingleInstance::acquire(path, mine); });
  ASSERT_TRUE(pump_until([&] { return !received.handovers.empty(); }));
  EXPECT_EQ(received.handovers[0].args, mine.args);
  EXPECT_EQ(received.handovers[0].cwd, mine.cwd);
  EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(second.get()));
}

// The launcher's token reaches the running instance, which gives it to the desktop in the
// window's properties: only something a launcher could have made is passed on, and a token
// that is not one never costs the hand-over itself.
TEST(SingleInstance, SecondStartHandsOverTheLaunchersActivationToken) {
  TempDir dir;
  const auto path = dir / "app.sock";
  auto primary = become_primary(path);
  ASSERT_TRUE(primary);
  std::optional<Handover> arrived;
  primary->watch([&arrived](Handover h) { arrived = std::move(h); });
  struct Row {
    const char* name;
    std::string sent;
    std::string arrives;
  };
  const Row rows[] = {
      {"a startup id with its time", "launcher-4711-host_TIME123456", "launcher-4711-host_TIME123456"},
      {"an opaque Wayland token", "0f9c2e3a-77b1-4c1e-9d1a-2b6f0c1d3e4f", "0f9c2e3a-77b1-4c1e-9d1a-2b6f0c1d3e4f"},
      {"none", "", ""},
      {"with a line break", "id\nremove: ID=other", ""},
      {"with a space", "two words", ""},
      {"longer than any launcher makes", std::string(600, 'a'), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    arrived.reset();
    const Handover mine{{"velmora-sync"}, "/", row.sent};
    auto second = std::async(std::launch::async, [&] { return SingleInstance::acquire(path, mine); });
    ASSERT_TRUE(pump_until([&] { return arrived.has_value(); }));
    EXPECT_EQ(arrived->activation_token, row.arrives);
    EXPECT_EQ(arrived->args, mine.args);
    EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(second.get()));
  }
  // A token that is not text makes the message malformed, as any other field would.
  EXPECT_FALSE(decode_handover(R"({"args":[],"cwd":"/","activation_token":7})"));
  // A start that sends no token at all (an older version) still hands over.
  const auto older = decode_handover(R"({"args":["a"],"cwd":"/"})");
  ASSERT_TRUE(older);
  EXPECT_EQ(older->activation_token, "");
}

TEST(SingleInstance, TheActivationTokenComesFromTheLaunchersEnvironment) {
  struct Row {
    const char* name;
    std::optional<std::string> xdg_token;
    std::optional<std::string> startup_id;
    std::string expected;
  };
  const Row rows[] = {
      {"a Wayland launcher's token", "wl-token-1", std::nullopt, "wl-token-1"},
      {"an X11 launcher's startup id", std::nullopt, "x-launch_TIME99", "x-launch_TIME99"},
      {"both, as GIO sets them", "same-id_TIME5", "same-id_TIME5", "same-id_TIME5"},
      {"the Wayland token first when they differ", "wl-token-2", "x-launch_TIME7", "wl-token-2"},
      {"an empty token leaves the startup id", "", "x-launch_TIME8", "x-launch_TIME8"},
      {"neither", std::nullopt, std::nullopt, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::ScopedEnv xdg("XDG_ACTIVATION_TOKEN", row.xdg_token);
    testing::ScopedEnv startup("DESKTOP_STARTUP_ID", row.startup_id);
    EXPECT_EQ(launcher_activation_token(), row.expected);
  }
}

TEST(SingleInstance, ReleaseLetsALaterStartBecomeTheRunningInstance) {
  TempDir dir;
  const auto path = dir / "app.sock";
  auto primary = become_primary(path);
  ASSERT_TRUE(primary);
  // Release must remove the socket file and also give up the claim on the path while the object
  // still exists; otherwise the next start could not win.
  primary->release();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(become_primary(path));
}

// Closing a bound socket does not delete its file. That leaves what a crash leaves: a socket at
// the path that refuses connections, which the next start has to replace.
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
  // The mask 0077 covers the group and other bits, so any access beyond the owner's fails the
  // test.
  EXPECT_EQ(st.st_mode & 0077, 0u) << "the socket must be private to its user";
}

// Only a stale socket may be replaced. An ordinary file at the path makes the start fail with an
// error and keeps its content.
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
  Received received;
  received.watch(*primary);
  // In turn: no JSON at all, args as a string, args holding a number, and a missing cwd.
  for (std::string junk : {std::string("nonsense"), std::string(R"({"args":"x","cwd":"/"})"),
                           std::string(R"({"args":[1],"cwd":"/"})"), std::string(R"({"args":[]})")}) {
    SCOPED_TRACE(junk);
    int fd = connect_to(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
    ::shutdown(fd, SHUT_WR);
    // The instance closes the connection without an acknowledgement.
    char ack;
    // read gives 0 at the end of the connection and -1 on error, so -2 can mean that it has not
    // returned yet. The read blocks, so it needs its own thread while this one pumps the loop that
    // closes the connection.
    std::atomic<ssize_t> got{-2};
    std::thread reader([&] { got = ::read(fd, &ack, 1); });
    EXPECT_TRUE(pump_until([&] { return got != -2; }));
    reader.join();
    // An accepted hand-over would be answered with one byte, giving 1. Zero means the connection
    // was closed without it.
    EXPECT_EQ(got, 0);
    ::close(fd);
  }
  EXPECT_TRUE(received.handovers.empty());
}

TEST(SingleInstance, PeerOfAnotherUserIsRejected) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a peer of another user";
  TempDir dir;
  // The other user must be able to pass through the folder, or connect would fail before the peer
  // check is reached.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const auto path = dir / "app.sock";
  auto primary = become_primary(path);
  ASSERT_TRUE(primary);
  // Open the socket file itself to everyone so that only the peer check stands in the way.
  ::chmod(path.c_str(), 0777);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on each path, so it never returns into the test framework or
  // runs the destructors copied from the parent, which would delete the folder still in use.
  if (child == 0) {
    // The group has to change first, because after setuid the process no longer has the right to
    // change it. The exit codes tell the steps apart: 3 for this one, 4 for connect, 6 for an
    // acknowledgement received, and 0 for a rejection.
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
  Received received;
  received.watch(*primary);
  int status = 0;
  // WNOHANG lets the loop keep running while the child waits for its answer; a blocking wait here
  // would stop the instance from serving it.
  ASSERT_TRUE(pump_until([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
  EXPECT_TRUE(received.handovers.empty());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the foreign peer must get no acknowledgement";
}

TEST(SingleInstance, SimultaneousStartsHaveExactlyOneWinner) {
  TempDir dir;
  testing::ScopedEnv appdata("APPDATA", dir.path().string());
  const auto path = dir / "app.sock";
  constexpr int kStarts = 8;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // Each start spins until all eight threads have arrived, so that the calls to acquire overlap
    // as much as possible. Five rounds give a race more chances to show.
    std::atomic<int> ready{0};
    std::vector<std::future<SingleInstance::Outcome>> starts;
    for (int i = 0; i < kStarts; ++i) {
      starts.push_back(std::async(std::launch::async, [&] {
        ++ready;
        while (ready < kStarts) std::this_thread::yield();
        return SingleInstance::acquire(path, Handover{{"start"}, "/"});
      }));
    }
    // Winners are kept until the round ends. If one were destroyed while results are still being
    // collected, a slower start could win as well and the count would be wrong.
    std::vector<std::unique_ptr<SingleInstance>> winners;
    int handed_over = 0;
    for (auto& start : starts) {
      auto outcome = start.get();
      if (auto* won = std::get_if<std::unique_ptr<SingleInstance>>(&outcome)) winners.push_back(std::move(*won));
      if (std::holds_alternative<SingleInstance::HandedOver>(outcome)) ++handed_over;
      if (auto* error = std::get_if<std::string>(&outcome)) ADD_FAILURE() << *error;
    }
    EXPECT_EQ(winners.size(), 1u);
    // With eight starts, one wins and seven hand over; an error is reported separately above.
    EXPECT_EQ(handed_over, kStarts - 1);
  }
}

// Plays the winner by hand, so the moment between bind and listen can be held open for as long as
// the test needs.
TEST(SingleInstance, AStartBetweenItsBindAndItsListenIsWaitedFor) {
  TempDir dir;
  const auto path = dir / "app.sock";
  // The winner holds the lock and has bound its socket, but does not listen yet: a connect
  // is refused exactly as for a socket left by a crash.
  int lock = ::open(single_instance_lock_path(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  int winner = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(winner, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The inode number identifies the socket file. A late start that removed it and bound its own
  // would leave a different one at the same path.
  struct stat bound {};
  ASSERT_EQ(::stat(path.c_str(), &bound), 0);

  auto late = std::async(std::launch::async, [&] { return SingleInstance::acquire(path, Handover{{"late"}, "/"}); });
  // After 300 ms the late start must still be undecided. A ready future would mean that it took
  // over or gave up.
  EXPECT_EQ(late.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the late start must neither take over nor give up while the winner is starting";
  struct stat now {};
  ASSERT_EQ(::stat(path.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, bound.st_ino) << "the winner's socket was replaced";

  ASSERT_EQ(::listen(winner, 4), 0);
  pollfd p{winner, POLLIN, 0};
  // Waiting with a limit of 30 seconds keeps a late start that never connects from blocking the
  // accept below for ever.
  ASSERT_EQ(::poll(&p, 1, 30000), 1);
  int peer = ::accept(winner, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  std::string message;
  char buffer[256];
  // Reads until the end of the stream, so this finishes only because the sender closes its writing
  // side after the message.
  for (ssize_t n; (n = ::read(peer, buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<std::size_t>(n));
  // The single byte is the acknowledgement; after it the late start reports HandedOver.
  ASSERT_EQ(::write(peer, "k", 1), 1);
  auto handover = decode_handover(message);
  ASSERT_TRUE(handover);
  EXPECT_EQ(handover->args, std::vector<std::string>{"late"});
  EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(late.get()));
  ::close(peer);
  ::close(winner);
  ::close(lock);
}

TEST(SingleInstance, HandOverOnlyNeverBecomesTheRunningInstance) {
  TempDir dir;
  const auto path = dir / "app.sock";
  // In this mode a start with nobody to talk to answers NoneRunning and leaves no socket behind,
  // so a lone "--quit" does not start the app.
  auto alone = SingleInstance::acquire(path, Handover{{"--quit"}, "/"}, SingleInstance::Mode::HandOverOnly);
  EXPECT_TRUE(std::holds_alternative<SingleInstance::NoneRunning>(alone));
  EXPECT_FALSE(std::filesystem::exists(path));
  // The lock is free again: a normal start still becomes the running instance.
  auto primary = become_primary(path);
  ASSERT_TRUE(primary);
  Received received;
  received.watch(*primary);
  auto quit = std::async(std::launch::async, [&] {
    return SingleInstance::acquire(path, Handover{{"--quit"}, "/"}, SingleInstance::Mode::HandOverOnly);
  });
  ASSERT_TRUE(pump_until([&] { return !received.handovers.empty(); }));
  EXPECT_EQ(received.handovers[0].args, std::vector<std::string>{"--quit"});
  EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(quit.get()));
}

TEST(SingleInstance, SilentSlowAndHugePeersDoNotDelayASecondStart) {
  TempDir dir;
  const auto path = dir / "app.sock";
  auto primary = become_primary(path);
  ASSERT_TRUE(primary);
  Received received;
  received.watch(*primary);

  std::atomic<bool> stop{false};
  // This peer connects and never sends anything. The slow one sends a byte every 300 ms without
  // finishing, and the huge one sends up to 8 blocks of 1 MiB.
  int silent = connect_to(path);
  ASSERT_GE(silent, 0);
  std::thread slow([&] {
    int fd = connect_to(path);
    // MSG_NOSIGNAL turns a send on a connection the instance has closed into an error. Without it
    // SIGPIPE would end the test process.
    while (fd >= 0 && !stop && ::send(fd, "{", 1, MSG_NOSIGNAL) == 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    if (fd >= 0) ::close(fd);
  });
  std::thread huge([&] {
    int fd = connect_to(path);
    std::string block(1 << 20, ' ');
    for (int i = 0; fd >= 0 && !stop && i < 8; ++i) {
      if (::send(fd, block.data(), block.size(), MSG_NOSIGNAL) < 0) break;
    }
    if (fd >= 0) ::close(fd);
  });
  // Two of the three peers are enough, so the wait succeeds even if one has already been dropped.
  ASSERT_TRUE(pump_until([&] { return primary->pending_peers() >= 2; }, std::chrono::seconds(5)));

  const auto asked = Clock::now();
  auto second = std::async(std::launch::async, [&] { return SingleInstance::acquire(path, Handover{{"x"}, "/"}); });
  EXPECT_TRUE(pump_until([&] { return !received.handovers.empty(); }, std::chrono::seconds(30)));
  // The time covers the whole path from the start of the second thread to the delivered message,
  // while unfinished peers hold their connections.
  EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(1000)) << "the second start waited behind other peers";
  EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(second.get()));

  // Whoever never finishes its message is dropped after the deadline, not kept for ever.
  EXPECT_TRUE(pump_until([&] { return primary->pending_peers() == 0; }, std::chrono::seconds(5)));
  char byte;
  // A closed connection gives 0 here. One that is still open would give -1 at once, because
  // MSG_DONTWAIT does not wait for data.
  EXPECT_EQ(::recv(silent, &byte, 1, MSG_DONTWAIT), 0) << "the silent peer's connection is closed";
  // Must be set before the joins, since the slow thread otherwise loops until a send fails.
  stop = true;
  slow.join();
  huge.join();
  ::close(silent);
  // Only the real second start counts; none of the unfinished messages may be delivered.
  EXPECT_EQ(received.handovers.size(), 1u);
}

// Sixteen or seventeen idle connections once filled every place, and a second start was
// turned away ("Broken pipe") or counted as handed over with no window shown.
TEST(SingleInstance, IdlePeersFillingEveryPlaceDoNotTurnASecondStartAway) {
  TempDir dir;
  testing::ScopedEnv appdata("APPDATA", dir.path().string());
  const auto path = dir / "app.sock";
  auto primary = become_primary(path);
  ASSERT_TRUE(primary);
  Received received;
  received.watch(*primary);
  // The counts lie at, just above and well above 16 places, the number of pending peers that the
  // wait below looks for.
  for (const std::size_t idle : {16u, 17u, 40u}) {
    SCOPED_TRACE(idle);
    std::vector<int> peers;
    for (std::size_t i = 0; i < idle; ++i) {
      peers.push_back(connect_to(path));
      ASSERT_GE(peers.back(), 0);
    }
    ASSERT_TRUE(pump_until([&] { return primary->pending_peers() >= 16; }, std::chrono::seconds(5)));
    // Removes the previous round's hand-over, which would otherwise end the next wait immediately.
    received.handovers.clear();
    auto second = std::async(std::launch::async, [&] { return SingleInstance::acquire(path, Handover{{"x"}, "/"}); });
    EXPECT_TRUE(pump_until([&] { return !received.handovers.empty(); }, std::chrono::seconds(15)));
    const auto outcome = second.get();
    if (auto* error = std::get_if<std::string>(&outcome)) ADD_FAILURE() << *error;
    EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(outcome));
    for (int fd : peers) ::close(fd);
    // Closing the idle peers must free their places, so the next round starts from none pending.
    EXPECT_TRUE(pump_until([&] { return primary->pending_peers() == 0; }, std::chrono::seconds(5)));
  }
}

// Without $XDG_RUNTIME_DIR a fixed name in /tmp could be taken first by another user; the
// folder now lies in the user's cache folder, which only the user can create things in.
TEST(SingleInstance, WithoutARuntimeFolderTheSocketGoesIntoThePrivateCacheFolder) {
  TempDir dir;
  // nullopt removes the variable, so the folder has to be derived from HOME, which points into the
  // temporary folder.
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  testing::ScopedEnv home("HOME", dir.path().string());
  testing::ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
  namespace fs = std::filesystem;
  auto found = single_instance_dir();
  // The streamed text is evaluated only if the assertion fails, when the variant does hold the
  // error string.
  ASSERT_TRUE(std::holds_alternative<fs::path>(found)) << std::get<std::string>(found);
  EXPECT_EQ(std::get<fs::path>(found), dir / ".cache" / "velmora-sync");
  EXPECT_EQ(fs::status(dir / ".cache" / "velmora-sync").permissions(), fs::perms::owner_all);

  // A folder of ours opened to others is made private again.
  fs::permissions(dir / ".cache" / "velmora-sync", fs::perms::all);
  ASSERT_TRUE(std::holds_alternative<fs::path>(single_instance_dir()));
  EXPECT_EQ(fs::status(dir / ".cache" / "velmora-sync").permissions(), fs::perms::owner_all);

  // $XDG_CACHE_HOME moves it; a link in its place is refused rather than followed.
  testing::ScopedEnv moved("XDG_CACHE_HOME", (dir / "elsewhere").string());
  fs::create_directories(dir / "target");
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "target", dir / "elsewhere" / "velmora-sync");
  // The link points to a folder of the same user, so following it would seem to work. It must
  // still be refused, because the check is on the entry itself.
  found = single_instance_dir();
  ASSERT_TRUE(std::holds_alternative<std::string>(found));
  EXPECT_NE(std::get<std::string>(found).find("not a folder owned by this user"), std::string::npos);
  fs::remove(dir / "elsewhere" / "velmora-sync");
  // With the link gone, the same call creates a real folder in its place.
  found = single_instance_dir();
  ASSERT_TRUE(std::holds_alternative<fs::path>(found));
  EXPECT_EQ(std::get<fs::path>(found), dir / "elsewhere" / "velmora-sync");
}

TEST(SingleInstance, RuntimeFolderComesFromTheEnvironment) {
  TempDir dir;
  testing::ScopedEnv env("XDG_RUNTIME_DIR", dir.path().string());
  auto found = single_instance_dir();
  ASSERT_TRUE(std::holds_alternative<std::filesystem::path>(found));
  // XDG_RUNTIME_DIR is used as it is, without the "velmora-sync" subfolder that is added below a
  // cache folder.
  EXPECT_EQ(std::get<std::filesystem::path>(found), dir.path());
}

}  // namespace
}  // namespace velmora
