// The journal of X server changes: what a process that dies leaves in it is what the next
// one reads, whole or not at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "planted_files.h"
#include "platform/linux/keyboard_x11_journal.h"
#include "temp_dir.h"

namespace velmora::x11 {
namespace {

// A file that cannot be opened gives an empty string, which parse_journal does not accept as a
// journal.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

ServerChanges everything() {
  ServerChanges c;
  c.keys_down = {37, 54};
  c.repeat_off = {54};
  c.spares = {{255, {0x1000175}}, {254, {0x10065e5, 0x20ac}}};
  c.held_before = {{255, {}}, {254, {0x61, 0x41}}};
  c.caps_lock_off = true;
  return c;
}

TEST(X11Journal, TextReadsBackAsWritten) {
  ServerChanges only_caps;
  only_caps.caps_lock_off = true;
  ServerChanges one_key;
  one_key.keys_down = {8};
  const std::vector<std::pair<const char*, ServerChanges>> cases = {
      {"nothing", ServerChanges{}},
      {"everything", everything()},
      {"caps lock", only_caps},
      {"lowest keycode", one_key}};
  for (const auto& [name, changes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(parse_journal(journal_text(changes)), changes);
  }
}

TEST(X11Journal, OnlyAWholeJournalIsRead) {
  const std::string whole = journal_text(everything());
  const std::string header = whole.substr(0, whole.find('\n') + 1);
  struct Case {
    const char* name;
    std::string text;
    bool read;
  };
  const std::vector<Case> cases = {
      {"empty file", "", false},
      {"cut before its end line", whole.substr(0, whole.size() - 4), false},
      {"another program's file", "hello\nend\n", false},
      {"keycode beyond X's range", header + "key 256\nend\n", false},
      {"keycode below X's range", header + "key 7\nend\n", false},
      {"unknown entry", header + "pointer 3\nend\n", false},
      {"spare key without keysyms", header + "spare 255\nend\n", false},
      {"spare key with a broken keysym", header + "spare 255 0xzz\nend\n", false},
      {"what a key held, with a broken keysym", header + "before 255 0xzz\nend\n", false},
      // Written before what a key held was recorded: read, but its spare key is not put back.
      {"spare key without what it held", header + "spare 255 0x61 0x41\nend\n", true},
      // Rewritten in place over a longer text by a process that died before truncating it.
      {"older text after the end line", whole + "key 99\nend\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_journal(c.text).has_value(), c.read);
  }
  EXPECT_EQ(parse_journal(whole + "key 99\nend\n"), everything());
}

TEST(X11Journal, OneJournalPerServerWhateverTheScreen) {
  // The part after the dot is the screen, and one server's screens share its keyboard. So ":0" and
  // ":0.1" must lead to the same journal, but ":1" to another.
  EXPECT_EQ(journal_name(":0"), journal_name(":0.1"));
  EXPECT_NE(journal_name(":0"), journal_name(":1"));
  EXPECT_EQ(journal_name("host.example:10.0"), "velmora-sync-x11-input-host.example_10");
  // A display given as a socket path must not turn into folders.
  EXPECT_EQ(journal_name("/tmp/launch-x/org.x:0").find('/'), std::string::npos);
}

TEST(X11Journal, WhatADeadProcessLeftIsReadByTheNext) {
  testing::TempDir dir;
  const auto path = dir / "journal";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto opened = Journal::open(path);
    auto* journal = std::get_if<std::unique_ptr<Journal>>(&opened);
    if (journal == nullptr) ::_exit(1);
    // A longer text first, then a shorter one: only the latter is read back.
    (*journal)->changes() = everything();
    (*journal)->update();
    (*journal)->changes().keys_down = {37};
    (*journal)->changes().spares.clear();
    (*journal)->changes().held_before.clear();
    (*journal)->update();
    ::_exit(0);  // no destructor runs, as in a crash
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto opened = Journal::open(path);
  auto* journal = std::get_if<std::unique_ptr<Journal>>(&opened);
  ASSERT_NE(journal, nullptr);
  ServerChanges expected = everything();
  expected.keys_down = {37};
  expected.spares.clear();
  expected.held_before.clear();
  EXPECT_EQ((*journal)->left_behind(), expected);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the journal is private";

  // What was left stays in the file until it has been put back.
  (*journal)->changes().repeat_off = {66};
  (*journal)->update();
  EXPECT_EQ(parse_journal(read_all(path))->keys_down, std::set<unsigned>{37});
  (*journal)->forget_left_behind();
  ServerChanges mine;
  mine.repeat_off = {66};
  EXPECT_EQ(parse_journal(read_all(path)), mine);
}

TEST(X11Journal, ALiveHolderKeepsItsJournal) {
  testing::TempDir dir;
  const auto path = dir / "journal";
  // This holder lives to the end of the test, so the second open meets a journal in use. That
  // result has its own type, apart from the string returned for a refused file.
  auto first = Journal::open(path);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Journal>>(first));
  std::get<std::unique_ptr<Journal>>(first)->changes().keys_down = {50};
  std::get<std::unique_ptr<Journal>>(first)->update();
  EXPECT_TRUE(std::holds_alternative<Journal::InUse>(Journal::open(path)));
  EXPECT_EQ(parse_journal(read_all(path))->keys_down, std::set<unsigned>{50}) << "the second open changed nothing";
}

// What is planted at the journal's name is not taken for a journal (a dead instance's changes
// to put back), and the journal is not written into it.
TEST(X11Journal, APlantedFileIsNeitherUsedNorChanged) {
  ServerChanges left;
  left.keys_down = {37};
  const std::string journal = journal_text(left);
  for (const testing::PlantedCase& c : testing::planted_cases()) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::PlantedFile planted(dir, "journal", c.kind, journal);
    if (!planted.possible()) {
      std::cout << "  (" << c.name << ": giving a file away needs root; row left out)\n";
      continue;
    }
    EXPECT_TRUE(std::holds_alternative<std::string>(Journal::open(planted.path())));
    EXPECT_EQ(planted.state(), planted.before());
  }
}

TEST(X11Journal, RefusesFilesThatAreNotPrivatelyOurs) {
  testing::TempDir dir;
  const auto target = dir / "elsewhere";
  // The target is made private with mode 0600, so the link itself is the only reason left for
  // refusing it.
  std::ofstream(target) << "x";
  ::chmod(target.c_str(), 0600);
  std::filesystem::create_symlink(target, dir / "link");
  EXPECT_TRUE(std::holds_alternative<std::string>(Journal::open(dir / "link")));
  EXPECT_EQ(read_all(target), "x") << "the link's target is untouched";
  const auto open_to_all = dir / "open";
  // The unnamed stream creates the file and closes it at once. The mode is then set explicitly,
  // because the one it is created with depends on the umask; 0644 lets other users read it, which
  // is enough for a refusal.
  std::ofstream(open_to_all) << "";
  ::chmod(open_to_all.c_str(), 0644);
  EXPECT_TRUE(std::holds_alternative<std::string>(Journal::open(open_to_all)));
}

}  // namespace
}  // namespace velmora::x11
