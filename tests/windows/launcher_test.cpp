// Launching under Wine: a built-in program starts, a missing one gives the exact texts.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include "actions/app_launcher.h"
#include "appdata/app_data.h"
#include "result_text.h"
#include "win_test_support.h"

namespace velmora {
namespace {

std::string system_folder() {
  wchar_t buffer[MAX_PATH] = {};
  GetSystemDirectoryW(buffer, MAX_PATH);
  std::wstring w = buffer;
  return std::string(w.begin(), w.end());  // C:\windows\system32 is ASCII
}

// Takes one snapshot of the process list and stops at the first match. Names are compared without
// regard to case and carry no folder.
bool process_running(const wchar_t* exe_name) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the structure's size is filled in first.
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
    found = _wcsicmp(entry.szExeFile, exe_name) == 0;
  }
  CloseHandle(snapshot);
  return found;
}

// Matches by file name alone, so every process of that name that can be opened is ended, not just
// the one a test started. Those that refuse PROCESS_TERMINATE are passed over.
void kill_all(const wchar_t* exe_name) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, exe_name) != 0) continue;
    if (HANDLE p = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID)) {
      TerminateProcess(p, 0);
      CloseHandle(p);
    }
  }
  CloseHandle(snapshot);
}

class LauncherTest : public ::testing::Test {
 protected:
  // Must stay above env_, whose initializer uses this folder's path; members are built in order of
  // declaration. Each test thus gets a log of its own in a temporary folder.
  wintest::TempFolder appdata_;
  wintest::ScopedEnv env_{L"APPDATA", appdata_.path().wstring()};
  std::string log() { return wintest::read_file(app_data_dir() / "macropad_debug.txt"); }
};

TEST_F(LauncherTest, StartsABuiltInProgramWithoutWaiting) {
  const std::string program = system_folder() + "\\cmd.exe";
  const ULONGLONG started = GetTickCount64();
  // cmd.exe without a console of its own would wait for input; it is ended below.
  EXPECT_EQ(testing::error_of(launch_application(program)), std::nullopt);
  // The program is still running at this point, so a launch that waited for its end would go past
  // the 3 seconds.
  EXPECT_LT(GetTickCount64() - started, 3000u);
  bool seen = false;
  // Polls for up to 100 * 50 ms, about 5 seconds, because the new process may not be listed at
  // once.
  for (int i = 0; i < 100 && !seen; ++i, Sleep(50)) seen = process_running(L"cmd.exe");
  EXPECT_TRUE(seen);
  kill_all(L"cmd.exe");
  // A successful launch logs nothing.
  EXPECT_EQ(log(), "");
}

TEST_F(LauncherTest, AMissingProgramIsNotFound) {
  const std::string missing = "C:\\no such folder\\app.exe";
  // The existence check fails first, so the text carries no system error. The same text is
  // returned and logged, the log adding only a line feed.
  EXPECT_EQ(testing::error_of(launch_application(missing)), "Application not found: " + missing);
  EXPECT_EQ(log(), "Application not found: " + missing + "\n");
}

// The path exists when queried but is gone when the process is created: the system's
// message and "(os error 2)".
TEST_F(LauncherTest, AFailedCreationCarriesTheOsError) {
  // Claims that every path exists and passes everything else to the real starter. The launch thus
  // gets past the existence check and fails in start_program, which is the step whose error text
  // is wanted.
  struct VanishingStarter final : ProcessStarter {
    std::unique_ptr<ProcessStarter> real = make_system_process_starter();
    bool is_shortcut(const std::string& p) const override { return real->is_shortcut(p); }
    bool exists(const std::string&) const override { return true; }
    Status open_shortcut(const std::string& p) override { return real->open_shortcut(p); }
    Status start_program(const std::string& p) override { return real->start_program(p); }
  } starter;
  const std::string missing = appdata_.path().string() + "\\gone.exe";
  const std::string expected = "Failed to launch " + missing + ": " + os_error_message(ERROR_FILE_NOT_FOUND) +
                               " (os error 2)";
  EXPECT_EQ(testing::error_of(launch_application(missing, starter)), expected);
  EXPECT_EQ(log(), expected + "\n");
}

TEST_F(LauncherTest, AFolderIsNoProgram) {
  const std::string folder = appdata_.path().string();
  // A folder passes the existence check and fails only when started. Which code the system gives
  // is left open: just the prefix and the presence of an error number are checked.
  const auto error = testing::error_of(launch_application(folder));
  ASSERT_TRUE(error.has_value());
  // Searching backwards from position 0 can match only there, which makes this a test for the
  // prefix.
  EXPECT_EQ(error->rfind("Failed to launch " + folder + ": ", 0), 0u) << *error;
  EXPECT_NE(error->find(" (os error "), std::string::npos);
}

struct ShortcutCase {
  std::string path;
  bool shortcut;
};

class LauncherShortcuts : public ::testing::TestWithParam<ShortcutCase> {};

TEST_P(LauncherShortcuts, AreTheLowerCaseExtensions) {
  EXPECT_EQ(make_system_process_starter()->is_shortcut(GetParam().path), GetParam().shortcut);
}

// The comparison is case-sensitive, so "Notepad.LNK" is no shortcut here. A bare ".lnk" counts
// although no name precedes it, and "lnk" does not, for want of the dot.
INSTANTIATE_TEST_SUITE_P(Table, LauncherShortcuts, ::testing::Values(
    ShortcutCase{"C:\\a\\Notepad.lnk", true}, ShortcutCase{"C:\\a\\site.url", true},
    ShortcutCase{"C:\\a\\Notepad.LNK", false}, ShortcutCase{"C:\\a\\app.exe", false},
    ShortcutCase{".lnk", true}, ShortcutCase{"lnk", false}));

}  // namespace
}  // namespace velmora
