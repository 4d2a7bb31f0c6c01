/*
 * Checks where application data goes, how the debug log behaves there, and the wording of system
 * errors. Each file test points the environment at its own temporary folder, so the log path is
 * worked out anew and no test touches the user's files. Most log tests then compare the complete
 * file content, which also exposes extra lines.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "appdata/app_data.h"
#include "temp_dir.h"

namespace velmora {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::read_file;

TEST(AppDataDir, BaseRuleAndFolderCreation) {
  TempDir tmp;
  struct Case {
    const char* name;
    std::optional<std::string> appdata, xdg, home;
    std::filesystem::path expected_base;
  } cases[] = {
      {"APPDATA first", (tmp / "roaming").string(), (tmp / "xdg").string(), tmp.path().string(), tmp / "roaming"},
      {"XDG config next", std::nullopt, (tmp / "xdg").string(), tmp.path().string(), tmp / "xdg"},
      {"HOME/.config last", std::nullopt, std::nullopt, tmp.path().string(), tmp / ".config"},
      {"APPDATA not valid Unicode", std::string("\xFF"), (tmp / "xdg2").string(), std::nullopt, tmp / "xdg2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These guards live for one pass of the loop, so each case starts from the original
    // environment.
    ScopedEnv a("APPDATA", c.appdata), x("XDG_CONFIG_HOME", c.xdg), h("HOME", c.home);
    // Byte 0xFF never occurs in UTF-8, so in the last case APPDATA is passed over and the XDG
    // folder is used.
    auto dir = app_data_dir();
    EXPECT_EQ(dir, c.expected_base / "Velmora Sync");
    EXPECT_TRUE(std::filesystem::is_directory(dir));
  }
}

TEST(AppDataDir, NothingSetMeansCurrentDirectory) {
  TempDir tmp;
  ScopedEnv a("APPDATA", std::nullopt), x("XDG_CONFIG_HOME", std::nullopt), h("HOME", std::nullopt);
  auto old = std::filesystem::current_path();
  // With no base the log path is relative, so the directory must be switched before the call; it
  // is restored before the check.
  std::filesystem::current_path(tmp.path());
  debug_log("first line");
  std::filesystem::current_path(old);
  EXPECT_EQ(read_file(tmp / "Velmora Sync/macropad_debug.txt"), "first line\n");
}

TEST(DebugLog, AppendsLinesAndRecreatesADeletedFolder) {
  TempDir tmp;
  ScopedEnv a("APPDATA", tmp.path().string());
  debug_log("\n=== SERIAL LISTENER STARTED ===");
  debug_log("Application not found: /opt/caf\u00e9");
  // The first two lines vanish with the folder. The next call has to create folder and file again,
  // leaving just "again".
  std::filesystem::remove_all(tmp / "Velmora Sync");
  debug_log("again");
  EXPECT_EQ(read_file(tmp / "Velmora Sync/macropad_debug.txt"), "again\n");
  // An empty text still writes its line end.
  debug_log("");
  EXPECT_EQ(read_file(tmp / "Velmora Sync/macropad_debug.txt"), "again\n\n");
}

TEST(DebugLog, ReadOnlyFileLosesLinesSilently) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes through file permissions";
  TempDir tmp;
  ScopedEnv a("APPDATA", tmp.path().string());
  debug_log("kept");
  // Mode 0444 makes the next append fail; debug_log must neither throw nor alter what is there.
  chmod((tmp / "Velmora Sync/macropad_debug.txt").c_str(), 0444);
  debug_log("lost");
  EXPECT_EQ(read_file(tmp / "Velmora Sync/macropad_debug.txt"), "kept\n");
}

TEST(DebugLog, ConcurrentLinesNeverInterleave) {
  TempDir tmp;
  ScopedEnv a("APPDATA", tmp.path().string());
  // Lines of one repeated letter make mixing visible: a single foreign byte breaks both
  // comparisons below. Four threads with 50 lines each give the 200 expected at the end.
  const std::string long_a(3000, 'a'), long_b(3000, 'b');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) debug_log(t % 2 ? long_a : long_b);
    });
  }
  for (auto& t : threads) t.join();
  std::string all = read_file(tmp / "Velmora Sync/macropad_debug.txt");
  size_t lines = 0;
  for (size_t pos = 0; pos < all.size();) {
    size_t lf = all.find('\n', pos);
    // Stops on a last line without its line end; otherwise npos + 1 would wrap to 0 and the loop
    // would start over.
    ASSERT_NE(lf, std::string::npos);
    std::string line = all.substr(pos, lf - pos);
    EXPECT_TRUE(line == long_a || line == long_b);
    pos = lf + 1;
    ++lines;
  }
  EXPECT_EQ(lines, 200u);
}

// The description is the message plus the code in brackets; launch failures use the same form.
TEST(OsError, DescriptionHasTheSystemMessageAndCode) {
  EXPECT_EQ(os_error_description(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_message(13), "Permission denied");
}

}  // namespace
}  // namespace velmora
