// Saves keep what the user set: links stay links, permissions stay, new files are private
// on request, and temporary files of an interrupted save do not pile up.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "appdata/app_data.h"
#include "appdata/atomic_write.h"
#include "result_text.h"
#include "temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Runs the atomic writer on real files in temporary folders and checks what is on disk afterwards:
// contents, links, permission bits and the names left in each folder. The AtomicWrite tests build
// a starting state, call write_file_atomically and compare its error text and the resulting tree
// with what is expected; the last test looks at the folder app_data_dir makes. Tests that check
// the mode of something new hold a UmaskScope, since the umask belongs to the whole process and
// would otherwise vary with the environment.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // A directory_iterator has no fixed order; sorting lets callers compare with a literal list.
  std::sort(names.begin(), names.end());
  return names;
}

// Sets the process umask and puts the former one back at the end of the scope, also when an ASSERT
// returns early.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(AtomicWrite, WritesThroughLinksToTheirTargetInTheTargetsFolder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link path -> what it holds
    std::string target;
    bool target_exists;
  } cases[] = {
      {"relative link to another folder", {{"conf/k.json", "../data/k.json"}}, "data/k.json", true},
      {"absolute link", {{"conf/k.json", "@/data/k.json"}}, "data/k.json", true},
      {"chain of links", {{"conf/k.json", "k2.json"}, {"conf/k2.json", "../data/k.json"}}, "data/k.json", true},
      {"dangling link", {{"conf/k.json", "../data/new.json"}}, "data/new.json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    fs::create_directories(tmp / "conf");
    fs::create_directories(tmp / "data");
    if (c.target_exists) write_file(tmp / c.target, "old");
    for (const auto& [link, to] : c.links) {
      // '@' stands for the temporary folder, known only at run time. Relative targets are stored
      // unchanged and resolve from the link's own folder, so "../data/k.json" in conf leads to
      // data/k.json.
      const std::string dest = to.starts_with('@') ? (tmp.path().string() + to.substr(1)) : to;
      fs::create_symlink(dest, tmp / link);
    }

    ASSERT_EQ(testing::error_of(write_file_atomically(tmp / "conf/k.json", "new")), std::nullopt);

    for (const auto& [link, to] : c.links) EXPECT_TRUE(fs::is_symlink(tmp / link)) << link;
    EXPECT_EQ(read_file(tmp / "conf/k.json"), "new");
    // A save that replaced the link itself would leave "old" in the target.
    EXPECT_EQ(read_file(tmp / c.target), "new");
    // No temporary file left in either folder.
    for (const char* folder : {"conf", "data"}) {
      for (const std::string& name : names_in(tmp / folder)) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    }
  }
}

TEST(AtomicWrite, LinkLoopFailsAndChangesNothing) {
  TempDir tmp;
  fs::create_symlink("b", tmp / "a");
  // The links name each other, so resolving either never reaches a file.
  fs::create_symlink("a", tmp / "b");
  EXPECT_EQ(testing::error_of(write_file_atomically(tmp / "a", "x")), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"a", "b"}));
}

TEST(AtomicWrite, ExistingFileKeepsItsModeNewFileFollowsTheRequest) {
  UmaskScope umask(022);
  struct Case {
    const char* name;
    // Empty means no file before the save. In the cases with a mode, the requested access would
    // give a different one, which shows that the existing mode wins.
    std::optional<mode_t> existing;
    NewFileAccess access;
    mode_t expected;
  } cases[] = {
      {"private file stays private", 0600, NewFileAccess::kShared, 0600},
      {"group-readable stays so", 0640, NewFileAccess::kPrivate, 0640},
      {"read-only for others stays so", 0604, NewFileAccess::kPrivate, 0604},
      {"new private file", std::nullopt, NewFileAccess::kPrivate, 0600},
      {"new shared file follows the umask", std::nullopt, NewFileAccess::kShared, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path file = tmp / "keymaps.json";
    if (c.existing) {
      write_file(file, "old");
      // chmod ignores the umask, so the file starts with exactly the mode of the case.
      ASSERT_EQ(::chmod(file.c_str(), *c.existing), 0);
    }
    ASSERT_EQ(testing::error_of(write_file_atomically(file, "new", c.access)), std::nullopt);
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(mode_of(file), c.expected);
  }
}

TEST(AtomicWrite, TemporaryFilesOfAnInterruptedSaveAreRemovedOthersKept) {
  TempDir tmp;
  const fs::path file = tmp / "keymaps.json";
  for (const char* left : {".keymaps.json.tmp-4242-0-1", ".keymaps.json.tmp-x"}) write_file(tmp / left, "crash");
  // Not ours, or not of this file: kept.
  for (const char* other : {".keymaps.json.tmp-", "keymaps.json.tmp-1", ".other.json.tmp-1", ".keymaps.json.bak"}) {
    write_file(tmp / other, "keep");
  }
  // One of a save still running elsewhere: its writer holds the lock.
  write_file(tmp / ".keymaps.json.tmp-running", "busy");
  const int running = ::open((tmp / ".keymaps.json.tmp-running").c_str(), O_RDONLY | O_CLOEXEC);
  // An flock belongs to the open file description, so this one also conflicts with a separate open
  // in the same process.
  ASSERT_EQ(::flock(running, LOCK_EX), 0);

  ASSERT_EQ(testing::error_of(write_file_atomically(file, "new")), std::nullopt);

  EXPECT_EQ(names_in(tmp.path()),
            (std::vector<std::string>{".keymaps.json.bak", ".keymaps.json.tmp-", ".keymaps.json.tmp-running",
                                      ".other.json.tmp-1", "keymaps.json", "keymaps.json.tmp-1"}));
  ::close(running);
  // Closing the descriptor released the lock, so the file now counts as abandoned.
  remove_stale_temp_files(file);
  EXPECT_FALSE(fs::exists(tmp / ".keymaps.json.tmp-running"));
  EXPECT_EQ(read_file(file), "new");
}

TEST(AppDataDir, NewFolderIsTheOwnersAloneAnExistingOneUntouched) {
  UmaskScope umask(022);
  TempDir tmp;
  testing::ScopedEnv appdata("APPDATA", tmp.path().string());
  EXPECT_EQ(mode_of(app_data_dir()), 0700u);

  TempDir other;
  fs::create_directories(other / "Velmora Sync");
  ASSERT_EQ(::chmod((other / "Velmora Sync").c_str(), 0750), 0);
  testing::ScopedEnv appdata2("APPDATA", other.path().string());
  // Getting 0750 also needs APPDATA to be read again, as the first folder has 0700.
  EXPECT_EQ(mode_of(app_data_dir()), 0750u);
}

}  // namespace
}  // namespace velmora
