// Desktop entries read and started by their own path: the command an entry runs, D-Bus
// activation, and an applications folder with links back into itself.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "actions/app_launcher.h"
#include "catalog/app_discovery.h"
#include "catalog/icon_cache.h"
#include "platform/linux/desktop_entry_file.h"
#include "result_text.h"
#include "temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Writes desktop entries and scripts into temporary folders, starts them through
// launch_application and looks for the effect: a marker file touched by the script, or an Activate
// call received on a private bus. The expansion of Exec lines is checked separately, without
// starting anything. A started script runs as its own process, so its marker is polled for with a
// time limit. The environment is the shared state: variables must point to the test's folders and
// bus before the launch and stay so until it is done.
template <typename Predicate>
bool eventually(Predicate done, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look, as the condition may have come true during the final sleep.
  return done();
}

fs::path marker_script(const fs::path& dir, const std::string& name, const fs::path& marker) {
  const fs::path script = dir / name;
  // The single quotes keep a path with spaces one shell word; the path itself must not contain a
  // single quote.
  write_file(script, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

TEST(DesktopEntryCommandTest, FieldCodesExpandForAStartWithoutFiles) {
  struct Case {
    std::string label;
    std::string exec;
    // No value means that the entry gives no command to run.
    std::optional<std::vector<std::string>> command;
  };
  const std::string file = "/apps/My App.desktop";
  // Codes are expanded after the line is split into arguments, so "--name=%c" stays one argument
  // although "My App" has a space. %i gives two arguments, "--icon" and the icon's name, and
  // "100%%" becomes "100%".
  const Case cases[] = {
      {"plain", "true", std::vector<std::string>{"true"}},
      {"file and URL codes give nothing", "sh %f %F %u %U -x", std::vector<std::string>{"sh", "-x"}},
      {"name, icon, entry and a percent sign", "sh --name=%c %i %k 100%%",
       std::vector<std::string>{"sh", "--name=My App", "--icon", "app-icon", file, "100%"}},
      {"quoted program", "\"/usr/bin/env\" 'a b'", std::vector<std::string>{"/usr/bin/env", "a b"}},
      {"unknown codes dropped", "sh %d %n %v", std::vector<std::string>{"sh"}},
      {"unbalanced quote", "sh 'open", std::nullopt},
      {"no Exec", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DesktopEntry entry;
    entry.file = file;
    entry.name = "My App";
    entry.icon = "app-icon";
    entry.exec = c.exec;
    EXPECT_EQ(desktop_entry_command(entry), c.command);
  }
  DesktopEntry in_terminal;
  in_terminal.exec = "top";
  in_terminal.terminal = true;
  const auto command = desktop_entry_command(in_terminal);
  ASSERT_TRUE(command);
  // Which terminal is used is left open here; the test fixes just the number of parts and that the
  // entry's own command comes last.
  ASSERT_EQ(command->size(), 3u);
  EXPECT_EQ(command->back(), "top");
}

// Gives each launch test a folder of its own for APPDATA and no DISPLAY. Members are initialized
// in the order of their declaration, so tmp has to stay ahead of appdata, which uses its path.
class DesktopLaunchTest : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv appdata{"APPDATA", tmp.path().string()};
  ScopedEnv display{"DISPLAY", std::nullopt};
};

// With no session bus, an entry that asks for D-Bus activation runs its own command, as GLib
// does; one without a command says so in GLib's words.
TEST_F(DesktopLaunchTest, WithoutASessionBusTheEntrysCommandRuns) {
  // Nothing listens on this socket path, so a connection to the session bus fails.
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus").string()};
  const fs::path marker = tmp / "ran";
  const fs::path script = marker_script(tmp.path(), "run.sh", marker);
  const fs::path entry = tmp / "org.velmora.NoBus.desktop";
  write_file(entry, "[Desktop Entry]\nType=Application\nName=No bus\nDBusActivatable=true\nExec=" +
                        script.string() + "\n");
  EXPECT_EQ(testing::error_of(launch_application(entry.string())), std::nullopt);
  EXPECT_TRUE(eventually([&] { return fs::exists(marker); }));

  // With neither a bus nor an Exec line there is no way left to start the entry, and the launch
  // must report it.
  const fs::path no_exec = tmp / "org.velmora.NoExec.desktop";
  write_file(no_exec, "[Desktop Entry]\nType=Application\nName=No exec\nDBusActivatable=true\n");
  EXPECT_EQ(testing::error_of(launch_application(no_exec.string())),
            "Failed to launch " + no_exec.string() + ": Desktop file didn't specify Exec field");
}

// A private bus with a stand-in application that records its activation.
class FakeApplication {
 public:
  // Each step needs the one before it: start the daemon, read its address, connect, register the
  // object, request the name. An early return leaves ready_ false, so tests must check ready()
  // before they use the address.
  explicit FakeApplication(const std::string& name) : context_(g_main_context_new()) {
    // GDBus delivers method calls to the context that is the thread's default when the object is
    // registered. It is therefore pushed first, and calls() serves it later without a main loop.
    g_main_context_push_thread_default(context_);
    // The daemon prints its address and then its process ID on descriptor 1, one line each, and
    // goes on in the background, so the pipe can be closed after two reads.
    FILE* out = ::popen("dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1", "r");
    if (out == nullptr) return;
    char line[512];
    if (std::fgets(line, sizeof line, out) != nullptr) address_ = line;
    if (std::fgets(line, sizeof line, out) != nullptr) pid_ = std::atoi(line);
    ::pclose(out);
    while (!address_.empty() && address_.back() == '\n') address_.pop_back();
    if (address_.empty()) return;
    // The message bus flag makes GLib send the Hello call that a bus demands before it accepts
    // anything else.
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection_ == nullptr) return;
    // GDBus checks incoming calls against this description, so Activate and its argument type have
    // to be listed for the handler to be called.
    node_ = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.Application'>"
        "<method name='Activate'><arg type='a{sv}' name='platform_data' direction='in'/></method>"
        "</interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method, GVariant*,
           GDBusMethodInvocation* invocation, gpointer self) {
          static_cast<FakeApplication*>(self)->calls_.push_back(std::string(path) + " " + method);
          // Activate has no result, hence the null body; the reply still has to be sent, or the
          // caller would wait until its timeout.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    std::string object_path = "/" + name;
    // D-Bus activation derives the object path from the name: "org.velmora.TestApp" gives
    // "/org/velmora/TestApp".
    for (char& c : object_path) c = c == '.' ? '/' : c;
    // Registered before the name is requested, so that whoever finds the name also finds the
    // object.
    g_dbus_connection_register_object(connection_, object_path.c_str(), node_->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", name.c_str(), 4u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ready_ = owned != nullptr;
    if (owned) g_variant_unref(owned);
  }
  ~FakeApplication() {
    if (connection_) g_object_unref(connection_);
    if (node_) g_dbus_node_info_unref(node_);
    // Must run on the thread that pushed the context, so the object has to be destroyed where it
    // was made.
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
    // pid_ stays 0 if no daemon was started, and kill with 0 would signal the test's own process
    // group.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }
  // Serves the bus until the first call arrives or the time is up.
  std::vector<std::string> calls() {
    // The iterations do not block, so the deadline is looked at again even when no call ever
    // arrives.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (calls_.empty() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(context_, FALSE);
    return calls_;
  }

 private:
  GMainContext* context_;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  std::string address_;
  int pid_ = 0;
  bool ready_ = false;
  std::vector<std::string> calls_;
};

// GIO refused these once entries were read from their bytes ("Desktop file didn't specify Exec
// field"): the application's D-Bus name comes from the entry's file name.
TEST_F(DesktopLaunchTest, DBusActivatableEntryIsActivatedOnTheSessionBus) {
  FakeApplication app("org.velmora.TestApp");
  ASSERT_TRUE(app.ready()) << "no private session bus";
  // Set once the daemon has given its address and before the launch looks for the session bus.
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", app.address()};
  const fs::path entry = tmp / "org.velmora.TestApp.desktop";
  write_file(entry, "[Desktop Entry]\nType=Application\nName=Test app\nDBusActivatable=true\n");
  // The entry has no Exec line, so success can come only from activation over the bus.
  EXPECT_EQ(testing::error_of(launch_application(entry.string())), std::nullopt);
  EXPECT_EQ(app.calls(), std::vector<std::string>{"/org/velmora/TestApp Activate"});
}

// A session bus that takes connections and never says a word, as a hung bus daemon does.
class FrozenBus {
 public:
  explicit FrozenBus(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 64) == 0;
    address_ = "unix:path=" + path.string();
  }
  ~FrozenBus() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool listening() const { return listening_; }
  const std::string& address() const { return address_; }

 private:
  int fd_;
  bool listening_ = false;
  std::string address_;
};

// An application the bus cannot start, or a bus that never answers: the entry's own command
// runs instead, and without one the failure is logged once, as any failed launch is. The
// launch always returns (a hang here is the pad's device thread held for good).
TEST_F(DesktopLaunchTest, ABusThatCannotActivateFallsBackToTheEntrysCommand) {
  FakeApplication other("org.velmora.SomeoneElse");
  ASSERT_TRUE(other.ready()) << "no private session bus";
  FrozenBus frozen(tmp / "frozen-bus");
  ASSERT_TRUE(frozen.listening());
  struct Case {
    std::string label;
    std::string address;
    bool has_exec;
    std::string error;  // the text after "Failed to launch <entry>: "; empty for success
  };
  const std::vector<Case> cases = {
      {"no such service, with Exec", other.address(), true, ""},
      {"no such service, no Exec", other.address(), false,
       "The name org.velmora.Missing was not provided by any .service files"},
      {"frozen bus, with Exec", frozen.address(), true, ""},
      {"frozen bus, no Exec", frozen.address(), false, "the session bus did not answer within 1000 ms"},
      // Right after a frozen bus: nothing of the first attempt is left in the way.
      {"frozen bus again, with Exec", frozen.address(), true, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", c.address};
    const fs::path marker = tmp / ("ran-" + std::to_string(n));
    const fs::path script = marker_script(tmp.path(), "run-" + std::to_string(n) + ".sh", marker);
    const fs::path entry = tmp / ("case" + std::to_string(n++)) / "org.velmora.Missing.desktop";
    fs::create_directories(entry.parent_path());
    write_file(entry, "[Desktop Entry]\nType=Application\nName=Missing\nDBusActivatable=true\n" +
                          (c.has_exec ? "Exec=" + script.string() + "\n" : std::string()));
    fs::remove(tmp / "Velmora Sync" / "macropad_debug.txt");
    const std::optional<std::string> error = testing::error_of(launch_application(entry.string()));
    const std::string log = testing::read_file(tmp / "Velmora Sync" / "macropad_debug.txt");
    if (c.error.empty()) {
      EXPECT_EQ(error, std::nullopt);
      EXPECT_TRUE(eventually([&] { return fs::exists(marker); })) << "the entry's command did not run";
      EXPECT_EQ(log, "");
    } else {
      const std::string line = "Failed to launch " + entry.string() + ": " + c.error;
      EXPECT_EQ(error, line);
      EXPECT_EQ(log, line + "\n");
    }
  }
}

// Terminal=true where no terminal is installed: the failure says what is missing, not only
// that some file was not found.
TEST_F(DesktopLaunchTest, ATerminalEntryWithoutATerminalNamesTheMissingTerminal) {
  fs::create_directories(tmp / "empty-path");
  ScopedEnv path{"PATH", (tmp / "empty-path").string()};
  const fs::path script = marker_script(tmp.path(), "tool.sh", tmp / "ran");
  const fs::path entry = tmp / "tool.desktop";
  write_file(entry, "[Desktop Entry]\nType=Application\nName=Tool\nTerminal=true\nExec=" + script.string() + "\n");
  const std::optional<std::string> error = testing::error_of(launch_application(entry.string()));
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("Failed to launch " + entry.string() +
                                 ": it runs in a terminal and none is installed (looked for kgx, "))
      << *error;
  EXPECT_TRUE(error->ends_with(" and xterm): No such file or directory (os error 2)")) << *error;
}

// Two links back to the applications folder: GIO's own index of the folders would branch at
// every level without end. Listing, drawing and starting an entry there all finish.
TEST(LoopingFoldersTest, TwoLinksBackToTheApplicationsFolderWedgeNothing) {
  TempDir tmp;
  const fs::path applications = tmp / "data" / "applications";
  fs::create_directories(applications);
  // Each link names its own folder, so l1/l2/l1/looped.desktop is the same file again, and n
  // levels down there are 2^n such paths.
  fs::create_directory_symlink(".", applications / "l1");
  fs::create_directory_symlink(".", applications / "l2");
  const fs::path marker = tmp / "ran";
  const fs::path script = marker_script(tmp.path(), "run.sh", marker);
  const fs::path entry = applications / "looped.desktop";
  write_file(entry, "[Desktop Entry]\nType=Application\nName=Looped\nIcon=utilities-terminal\nExec=" +
                        script.string() + "\n");
  // Before GLib first reads them: its folder list is fixed for the life of the process.
  ScopedEnv data_home{"XDG_DATA_HOME", (tmp / "data").string()};
  // The system folders hold the icon theme.
  ScopedEnv data_dirs{"XDG_DATA_DIRS", "/usr/share"};
  ScopedEnv appdata{"APPDATA", tmp.path().string()};
  ScopedEnv display{"DISPLAY", std::nullopt};
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus").string()};

  // Runs on its own thread so that this one can enforce the time limit.
  auto work = std::async(std::launch::async, [&] {
    const std::vector<AppEntry> apps = scan_system_apps();
    // The entry must be listed by its direct path, not by one through l1 or l2.
    EXPECT_NE(std::find(apps.begin(), apps.end(), AppEntry{"Looped", entry.string()}), apps.end());
    EXPECT_EQ(testing::error_of(launch_application(entry.string())), std::nullopt);
    std::unique_ptr<IconSource> icons = make_system_icon_source();
    EXPECT_TRUE(icons->icon_for(entry.string()).has_value());
  });
  if (work.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "listing, launching or drawing the entry is still walking the folders";
    // _exit does not flush stdio buffers, so the failure text is written out first. A plain return
    // would hang in the destructor of the future.
    std::fflush(nullptr);
    ::_exit(1);  // the walk cannot be stopped
  }
  EXPECT_TRUE(eventually([&] { return fs::exists(marker); }));
}

}  // namespace
}  // namespace velmora
