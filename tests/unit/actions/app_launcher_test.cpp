/*
 * Launches real scripts and desktop entries and checks the answer, the debug log and the traces
 * the started programs leave. Success is proved by a marker file the script writes, failure by an
 * exact message that must appear both in the answer and in the log. Programs run asynchronously,
 * so tests wait for markers and for children to vanish instead of checking once. The fixture
 * redirects the log and the desktop environment before a launch happens.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "actions/app_launcher.h"
#include "layout/key_lookup.h"
#include "result_text.h"
#include "fifo.h"
#include "temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Replaces the mode with 0744. The owner's execute bit is what lets the script start; without it
// the launch ends in "Permission denied".
void make_executable(const fs::path& p) {
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// Waits for a condition with a deadline generous enough for a loaded machine.
template <typename F>
bool eventually(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look after the deadline, so a condition that became true during the final sleep still
  // counts.
  return condition();
}

// The process's children that still exist, zombies included.
std::string children_of_this_process() {
  std::string all;
  // Linux lists children under the thread that created them, so one thread's file is not enough: a
  // launch may have happened on another thread.
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    all += read_file(task.path() / "children");
  }
  return all;
}

class AppLauncherTest : public ::testing::Test {
 protected:
  std::string log_text() { return read_file(tmp / "Velmora Sync/macropad_debug.txt"); }

  // A script that records its argument count, working directory and one inherited variable.
  fs::path marker_script(const std::string& name, const fs::path& marker) {
    const fs::path script = tmp / name;
    // The text goes to a .tmp file that is then renamed, so the marker appears complete or not at
    // all. Without this a test could see the marker and read it while still empty. A run without
    // arguments writes "0:", the directory, ":" and the variable's value.
    write_file(script, "#!/bin/sh\necho \"$#:$PWD:$VELMORA_LAUNCH_MARK\" > '" + marker.string() +
                           ".tmp'\nmv '" + marker.string() + ".tmp' '" + marker.string() + "'\n");
    make_executable(script);
    return script;
  }

  // Comes first because the environment values below are built from its path, and goes last so
  // they are restored before it is removed.
  testing::TempDir tmp;
  testing::ScopedEnv appdata{"APPDATA", tmp.path().string()};
  // GIO must see only this folder's desktop data and must not reach for a session bus.
  testing::ScopedEnv xdg_data{"XDG_DATA_HOME", (tmp / "data").string()};
  testing::ScopedEnv xdg_dirs{"XDG_DATA_DIRS", (tmp / "data-dirs").string()};
  testing::ScopedEnv xdg_config{"XDG_CONFIG_HOME", (tmp / "config").string()};
  testing::ScopedEnv display{"DISPLAY", std::nullopt};
  testing::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus").string()};
  testing::ScopedEnv mark{"VELMORA_LAUNCH_MARK", "inherited"};
};

TEST_F(AppLauncherTest, BlankPathSucceedsWithoutStartingOrLogging) {
  for (const std::string path : {"", "   ", " \t "}) {
    SCOPED_TRACE("'" + path + "'");
    EXPECT_EQ(testing::error_of(launch_application(path)), std::nullopt);
  }
  // The log file is created by the first line written, so its absence proves that nothing was
  // logged.
  EXPECT_FALSE(fs::exists(tmp / "Velmora Sync/macropad_debug.txt"));
}

TEST_F(AppLauncherTest, FailuresAreLoggedOnceAndAnswered) {
  // A runnable script whose marker must never appear: the "leading space" case names it with a
  // blank in front, which would start it if the path were trimmed.
  const fs::path program = marker_script("program.sh", tmp / "never");
  fs::create_directory(tmp / "folder");
  write_file(tmp / "plain.txt", "not a program\n");
  write_file(tmp / "garbage.bin", std::string("\x01\x02\x03\x04 not a program", 20));
  make_executable(tmp / "garbage.bin");
  // A desktop entry whose suffix is upper case is no desktop entry: it is run as a program.
  write_file(tmp / "Tool.DESKTOP", "[Desktop Entry]\nType=Application\nName=Tool\nExec=true\n");
  write_file(tmp / "broken.desktop", "this is not a key file\n");
  testing::make_fifo(tmp / "fifo.desktop");

  struct Case {
    const char* name;
    std::string path;
    std::string expected;
  } cases[] = {
      {"missing", (tmp / "missing").string(),
       "Application not found: " + (tmp / "missing").string()},
      {"leading space", " " + program.string(), "Application not found:  " + program.string()},
      {"folder", (tmp / "folder").string(),
       "Failed to launch " + (tmp / "folder").string() + ": Permission denied (os error 13)"},
      {"not executable", (tmp / "plain.txt").string(),
       "Failed to launch " + (tmp / "plain.txt").string() + ": Permission denied (os error 13)"},
      {"not a program", (tmp / "garbage.bin").string(),
       "Failed to launch " + (tmp / "garbage.bin").string() + ": Exec format error (os error 8)"},
      {"upper-case suffix", (tmp / "Tool.DESKTOP").string(),
       "Failed to launch " + (tmp / "Tool.DESKTOP").string() + ": Permission denied (os error 13)"},
      {"broken desktop entry", (tmp / "broken.desktop").string(),
       "Failed to launch " + (tmp / "broken.desktop").string() + ": not a launchable desktop entry"},
      {"FIFO named like a desktop entry", (tmp / "fifo.desktop").string(),
       "Failed to launch " + (tmp / "fifo.desktop").string() + ": not a regular file"},
  };
  // Grows by one line per case, so the final comparison catches a message that is missing, doubled
  // or out of order.
  std::string expected_log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> result;
    // Opening a FIFO for reading blocks until a writer comes. Each launch therefore goes through
    // this check, so that a hang shows up as a failure of the case.
    ASSERT_TRUE(testing::returns_without_blocking(tmp / "fifo.desktop",
                                                  [&] { result = testing::error_of(launch_application(c.path)); }));
    EXPECT_EQ(result, std::optional<std::string>(c.expected));
    expected_log += c.expected + "\n";
  }
  EXPECT_EQ(log_text(), expected_log);
  EXPECT_FALSE(fs::exists(tmp / "never"));
}

// A key's path "/…/run.sh\u0000 --junk" once ran run.sh: the system sees only the part
// before the NUL. The whole path names no file, so nothing starts.
TEST_F(AppLauncherTest, APathWithANulFromAKeyStartsNothing) {
  const fs::path marker = tmp / "ran";
  const fs::path script = marker_script("run.sh", marker);
  const std::string layout = R"({"0": {"0": {"type": "app", "value": ")" + script.string() + R"(\u0000 --junk"}}})";
  const KeyLookup key = lookup_key_action(Result<std::string>(layout), "0", "0");
  const auto* launch = std::get_if<Launch>(&key.action);
  ASSERT_NE(launch, nullptr);
  ASSERT_EQ(launch->path, script.string() + std::string(1, '\0') + " --junk");

  const std::string expected = "Application not found: " + script.string() + "\\u0000 --junk";
  // Compared with a second reading after the call; an unchanged list means that no child was
  // added, whatever was there before.
  const std::string children_before = children_of_this_process();
  EXPECT_EQ(testing::error_of(launch_application(launch->path)), expected);
  EXPECT_EQ(log_text(), expected + "\n");
  // A start would have left a child behind at once; give a started script time to write too.
  EXPECT_EQ(children_of_this_process(), children_before);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(AppLauncherTest, ProgramStartsWithNoArgumentsOurEnvironmentAndDirectoryAndIsReaped) {
  const fs::path marker = tmp / "ran";
  const fs::path program = marker_script("program with space.sh", marker);
  const fs::path old_cwd = fs::current_path();
  // The working directory belongs to the whole process, so it is changed just around the launch
  // and put back before an assertion can leave the test early.
  fs::current_path(tmp.path());
  const auto result = testing::error_of(launch_application(program.string()));
  fs::current_path(old_cwd);
  EXPECT_EQ(result, std::nullopt);
  ASSERT_TRUE(eventually([&] { return fs::exists(marker); }));
  // The 0 shows that the blanks in the file name did not split the path into arguments; the rest
  // shows the directory and the variable inherited at launch.
  EXPECT_EQ(read_file(marker), "0:" + tmp.path().string() + ":inherited\n");
  // A finished child stays listed as a zombie until someone waits for it, so an empty list means
  // it has been reaped and not merely that it ended.
  EXPECT_TRUE(eventually([] { return children_of_this_process().empty(); }))
      << "left behind: " << children_of_this_process();
  EXPECT_FALSE(fs::exists(tmp / "Velmora Sync/macropad_debug.txt"));
}

TEST_F(AppLauncherTest, DesktopEntryIsLaunchedThroughItsExecLine) {
  const fs::path marker = tmp / "desktop-ran";
  const fs::path program = marker_script("entry-target.sh", marker);
  const fs::path entry = tmp / "velmora-test-entry.desktop";
  // The Exec value is quoted so that the script's path stays one word whatever characters the
  // temporary folder's name contains.
  write_file(entry, "[Desktop Entry]\nType=Application\nName=Velmora test entry\nExec=\"" +
                        program.string() + "\"\nTerminal=false\n");
  EXPECT_EQ(testing::error_of(launch_application(entry.string())), std::nullopt);
  ASSERT_TRUE(eventually([&] { return fs::exists(marker); }));
  EXPECT_TRUE(eventually([] { return children_of_this_process().empty(); }))
      << "left behind: " << children_of_this_process();
}

TEST_F(AppLauncherTest, TwoThreadsLaunchAtOnce) {
  const fs::path a = marker_script("a.sh", tmp / "a-ran");
  const fs::path b = marker_script("b.sh", tmp / "b-ran");
  // Each thread writes its own variable, and both are read after the joins, so the results need no
  // lock.
  std::optional<std::string> ra, rb;
  std::thread ta([&] { ra = testing::error_of(launch_application(a.string())); });
  std::thread tb([&] { rb = testing::error_of(launch_application(b.string())); });
  ta.join();
  tb.join();
  EXPECT_EQ(ra, std::nullopt);
  EXPECT_EQ(rb, std::nullopt);
  // The markers are separate files, so one launch cannot hide the loss of the other.
  EXPECT_TRUE(eventually([&] { return fs::exists(tmp / "a-ran") && fs::exists(tmp / "b-ran"); }));
}

}  // namespace
}  // namespace velmora
