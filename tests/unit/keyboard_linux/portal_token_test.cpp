// The RemoteDesktop portal's restore token: a secret of the program's own, read and written
// only as a private regular file, never through whatever was planted at its name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "planted_files.h"
#include "platform/linux/keyboard_portal_token.h"
#include "temp_dir.h"

namespace velmora {
namespace {

TEST(RestoreToken, IsReadAsWrittenAndKeptPrivate) {
  struct Case {
    const char* name;
    std::string file;
    std::optional<std::string> token;
  };
  const std::vector<Case> cases = {
      {"as the portal gave it", "0b6c2f0e-token", "0b6c2f0e-token"},
      {"with the line feed an editor adds", "0b6c2f0e-token\n", "0b6c2f0e-token"},
      {"empty", "", std::nullopt},
      {"not UTF-8", "\xff\xfe", std::nullopt},
      {"larger than any token", std::string(5000, 'x'), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto path = dir / "remote-desktop-token";
    std::ofstream(path) << c.file;
    ::chmod(path.c_str(), 0600);
    EXPECT_EQ(read_restore_token(path), c.token);
  }
  testing::TempDir dir;
  const auto path = dir / "remote-desktop-token";
  EXPECT_EQ(read_restore_token(path), std::nullopt) << "none yet";
  ASSERT_TRUE(save_restore_token(path, "first").ok());
  ASSERT_TRUE(save_restore_token(path, "second").ok());
  EXPECT_EQ(read_restore_token(path), "second");
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file is left";
}

TEST(RestoreToken, APlantedFileIsNeitherReadNorWrittenThrough) {
  const std::string theirs = "another file's secret\n";
  for (const testing::PlantedCase& c : testing::planted_cases()) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::PlantedFile planted(dir, "remote-desktop-token", c.kind, theirs);
    if (!planted.possible()) {
      std::cout << "  (" << c.name << ": giving a file away needs root; row left out)\n";
      continue;
    }
    const bool readable_by_others = c.kind == testing::Planted::kReadableByOthers;
    const std::optional<std::string> read = read_restore_token(planted.path());
    if (readable_by_others) {
      // The user's own token, left readable: it is used, and private from now on.
      EXPECT_EQ(read, "another file's secret");
      EXPECT_EQ(planted.state().mode & 0777, 0600u);
      EXPECT_EQ(planted.state().bytes, theirs);
    } else {
      EXPECT_EQ(read, std::nullopt);
      EXPECT_EQ(planted.state(), planted.before()) << "reading changed it";
    }

    const Status saved = save_restore_token(planted.path(), "new-token");
    if (c.kind == testing::Planted::kFolder) {
      EXPECT_FALSE(saved.ok()) << "a folder is not replaced";
    } else {
      ASSERT_TRUE(saved.ok()) << saved.error();
      struct stat st {};
      ASSERT_EQ(::lstat(planted.path().c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1 && (st.st_mode & 0777) == 0600);
      EXPECT_EQ(testing::read_file(planted.path()), "new-token");
    }
    if (!readable_by_others) EXPECT_EQ(planted.state(), planted.before()) << "writing changed it";
  }
}

}  // namespace
}  // namespace velmora
