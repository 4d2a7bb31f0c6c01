#include "layout/layout_file.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "appdata/file_read.h"
#include "layout/key_lookup.h"
#include "result_text.h"
#include "fifo.h"
#include "temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Gives each test its own empty APPDATA. The application's folder does not exist at the start, so
// a test that writes into it before any call that creates it must make it first.
class LayoutFileTest : public ::testing::Test {
 protected:
  fs::path folder() const { return dir_.path() / "Velmora Sync"; }
  // Sorted because directory_iterator promises no order. It throws if the folder is missing, so
  // call it only once the folder is there.
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Must be declared before appdata_, which takes its path from it. Members are destroyed in
  // reverse, so the directory also outlives the variable that points to it.
  testing::TempDir dir_;
  testing::ScopedEnv appdata_{"APPDATA", dir_.path().string()};
};

// Asking for the path is enough to create the folder, though not the file.
TEST_F(LayoutFileTest, KeymapsPathIsInTheAppDataFolder) {
  EXPECT_EQ(keymaps_path(), folder() / "keymaps.json");
  EXPECT_TRUE(fs::is_directory(folder()));
}

TEST_F(LayoutFileTest, FirstLoadReportsNoSavedLayoutAndCreatesOnlyTheFolder) {
  EXPECT_EQ(testing::error_of(load_layout()), "No saved layout on this PC yet.");
  EXPECT_TRUE(fs::is_directory(folder()));
  EXPECT_FALSE(fs::exists(folder() / "keymaps.json"));
}

// Anything but a regular file is a read failure, at once: a FIFO once froze the window.
TEST_F(LayoutFileTest, LoadRefusesWhatIsNotARegularFile) {
  fs::create_directories(folder());
  testing::make_fifo(folder() / "keymaps.json");
  std::optional<std::string> failure;
  // ASSERT, so that a load stuck on the FIFO ends the test before the code below replaces the
  // file.
  ASSERT_TRUE(testing::returns_without_blocking(folder() / "keymaps.json",
                                                [&] { failure = testing::error_of(load_layout()); }));
  EXPECT_EQ(failure, "not a regular file");

  fs::remove(folder() / "keymaps.json");
  // The link itself is an ordinary one; the refusal comes from the device it leads to, which would
  // supply bytes without end.
  fs::create_symlink("/dev/zero", folder() / "keymaps.json");
  EXPECT_EQ(testing::error_of(load_layout()), "not a regular file");
}

// Saving does not parse: an empty text and one that is not JSON are stored like the others, and
// line ends and trailing blanks stay as given.
TEST_F(LayoutFileTest, SaveThenLoadGivesTheSameBytes) {
  const std::vector<std::string> texts = {
      "{\n  \"0\": {\n    \"1\": {\n      \"type\": \"empty\",\n      \"value\": \"\"\n    }\n  }\n}",
      "",
      "not json at all",
      "{\"0\":{\"0\":{\"type\":\"print\",\"value\":\"Grüße, 世界 🎹\"}}}\r\n\t ",
      std::string(300000, 'x'),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    ASSERT_EQ(testing::error_of(save_layout(text)), std::nullopt);
    // The raw bytes are checked before the load, so a fault in writing can't be hidden by an equal
    // and opposite one in reading.
    EXPECT_EQ(testing::read_file(folder() / "keymaps.json"), text);
    const Result<std::string> loaded = load_layout();
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, text);
    // A finished save leaves neither a temporary file nor a log behind.
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"keymaps.json"});
  }
}

// Windows Notepad writes a byte-order mark: the window's reader refuses one, so the load gives
// the text without it, and the keys read it as if it were not there.
TEST_F(LayoutFileTest, AByteOrderMarkIsReadPastByTheLoadAndTheKeys) {
  fs::create_directories(folder());
  const std::string entry = R"({"0": {"4": {"type": "print", "value": "hi"}}})";
  testing::write_file(folder() / "keymaps.json", "\xEF\xBB\xBF" + entry);
  // The three bytes of the mark are gone, and the rest is returned unchanged.
  EXPECT_EQ(load_layout().value(), entry);
  const KeyLookup key = lookup_key_action(read_utf8_file(keymaps_path().string()), "0", "4");
  EXPECT_EQ(key.outcome, KeyLookup::Outcome::kAction);
  EXPECT_EQ(key.action, KeyAction{TypeText{"hi"}});
  // A file of a byte-order mark alone is an empty one.
  testing::write_file(folder() / "keymaps.json", "\xEF\xBB\xBF \n");
  // What follows the mark is only a space and a newline, so the lookup says kEmpty and not
  // kInvalid.
  EXPECT_EQ(lookup_key_action(read_utf8_file(keymaps_path().string()), "0", "4").outcome,
            KeyLookup::Outcome::kEmpty);
  // Readable: a save replaces it with no kept copy, and writes no mark of its own.
  testing::write_file(folder() / "keymaps.json", "\xEF\xBB\xBF" + entry);
  ASSERT_EQ(testing::error_of(save_layout(entry)), std::nullopt);
  EXPECT_EQ(testing::read_file(folder() / "keymaps.json"), entry);
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"keymaps.json"});
}

// The window showed a layout of its own for a file it could not load; saving that must not
// take the user's hand-edited bytes with it.
TEST_F(LayoutFileTest, ASaveKeepsAnUnreadableFileAsideFirst) {
  struct Case {
    std::string name;
    std::string bytes;
  };
  // The three rows fail for different reasons: a broken UTF-8 sequence, a NUL between two objects,
  // and a size one byte past what a read takes. The NUL is added as a character, so the string
  // goes on after it.
  const std::vector<Case> cases = {
      {"invalid UTF-8", "{\"0\": {\"0\": {\"type\": \"print\", \"value\": \"caf\xE9\"}}}"},
      {"a raw NUL", std::string("{\"0\": {}}") + '\0' + "{\"1\": {}}"},
      {"over the size cap", std::string(kMaxReadBytes + 1, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the kept file and the log of the case before, as the count below expects exactly one
    // kept file.
    fs::remove_all(folder());
    fs::create_directories(folder());
    testing::write_file(folder() / "keymaps.json", c.bytes);
    ASSERT_EQ(testing::error_of(save_layout("{}")), std::nullopt);
    EXPECT_EQ(testing::read_file(folder() / "keymaps.json"), "{}");
    // The second save finds a readable file and keeps nothing more.
    ASSERT_EQ(testing::error_of(save_layout("{\"a\": 1}")), std::nullopt);
    // The kept name has a part that varies, so files are found by its fixed beginning and end.
    std::vector<std::string> kept;
    for (const std::string& name : folder_entries()) {
      if (name.starts_with("keymaps.unreadable-") && name.ends_with(".json")) kept.push_back(name);
    }
    ASSERT_EQ(kept.size(), 1u) << ::testing::PrintToString(folder_entries());
    // EXPECT_TRUE with == rather than EXPECT_EQ, which would print over 8 MiB on a failure.
    EXPECT_TRUE(testing::read_file(folder() / kept[0]) == c.bytes);
    // The warning must give the new name, so that the user can find the old bytes again.
    const std::string log = testing::read_file(folder() / "macropad_debug.txt");
    EXPECT_NE(log.find("WARNING: keymaps.json could not be read ("), std::string::npos) << log;
    EXPECT_NE(log.find(kept[0]), std::string::npos) << log;
  }
}

// Two unreadable files set aside one soon after the other need different names; if the second took
// the name of the first, the first one's bytes would be lost.
TEST_F(LayoutFileTest, AnEarlierKeptFileIsNeverReplaced) {
  fs::create_directories(folder());
  testing::write_file(folder() / "keymaps.json", "first \xFF");
  ASSERT_EQ(testing::error_of(save_layout("{}")), std::nullopt);
  testing::write_file(folder() / "keymaps.json", "second \xFF");
  ASSERT_EQ(testing::error_of(save_layout("{}")), std::nullopt);
  std::vector<std::string> kept;
  for (const std::string& name : folder_entries()) {
    // Takes whatever is neither the layout nor the log, so a copy under an unexpected name would
    // show up too.
    if (name != "keymaps.json" && name != "macropad_debug.txt") kept.push_back(testing::read_file(folder() / name));
  }
  // The files come in the order of their names, which need not be the order of the saves.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"first \xFF", "second \xFF"}));
}

// Through a link the user made, the target's bytes are kept and the link stays a link.
TEST_F(LayoutFileTest, AnUnreadableFileBehindALinkIsKeptAndTheLinkStays) {
  fs::create_directories(folder());
  fs::create_directories(dir_.path() / "synced");
  testing::write_file(dir_.path() / "synced" / "keymaps.json", "hand \xFF edited");
  // A relative target is resolved from the folder that holds the link, hence the step up to reach
  // synced.
  fs::create_symlink("../synced/keymaps.json", folder() / "keymaps.json");
  ASSERT_EQ(testing::error_of(save_layout("{}")), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(folder() / "keymaps.json"));
  EXPECT_EQ(testing::read_file(dir_.path() / "synced" / "keymaps.json"), "{}");
  bool found = false;
  // The copy goes into the application's folder, beside the link, and not next to the target.
  for (const std::string& name : folder_entries()) {
    if (name.starts_with("keymaps.unreadable-")) found = testing::read_file(folder() / name) == "hand \xFF edited";
  }
  EXPECT_TRUE(found) << ::testing::PrintToString(folder_entries());
}

// A copy that does not fit says so in the system's words, leaves no part of itself behind and
// saves nothing. The folder is a tiny file system of its own, mounted in a private mount
// namespace of a child process; the unreadable file lives elsewhere, so no hard link can keep it.
TEST_F(LayoutFileTest, AKeptCopyThatDoesNotFitSaysTheDiskIsFull) {
  fs::create_directories(folder());
  fs::create_directories(dir_.path() / "synced");
  const fs::path target = dir_.path() / "synced" / "keymaps.json";
  const std::string bytes(1 << 20, '\xFF');
  testing::write_file(target, bytes);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    std::string answer;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder().c_str(), "tmpfs", 0, "size=64k") != 0) {
      answer = "skip";
    } else {
      std::error_code ec;
      fs::create_symlink(target, folder() / "keymaps.json", ec);
      const Status saved = save_layout("{}");
      answer = saved ? std::string("saved") : saved.error();
      answer += "\n";
      for (const auto& e : fs::directory_iterator(folder())) answer += e.path().filename().string() + " ";
    }
    (void)!::write(report[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string answer;
  char chunk[512];
  for (ssize_t n; (n = ::read(report[0], chunk, sizeof chunk)) > 0;) answer.append(chunk, static_cast<std::size_t>(n));
  ::close(report[0]);
  ::waitpid(child, nullptr, 0);
  if (answer == "skip") GTEST_SKIP() << "a private mount namespace needs root";
  EXPECT_NE(answer.find("could not be kept aside (No space left on device (os error 28))"), std::string::npos)
      << answer;
  EXPECT_EQ(answer.find("unreadable"), std::string::npos) << "a partial copy is left: " << answer;
  EXPECT_TRUE(testing::read_file(target) == bytes);
}

// What could not be loaded back is not saved; the file on disk stays as it was.
TEST_F(LayoutFileTest, ASaveLargerThanALoadTakesIsRefusedAndChangesNothing) {
  ASSERT_EQ(testing::error_of(save_layout("{\"old\": 1}")), std::nullopt);
  // One byte over the cap of 8388608, which gives the 8388609 in the message.
  const std::optional<std::string> error = testing::error_of(save_layout(std::string(kMaxReadBytes + 1, ' ')));
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->starts_with("The layout is too large to save: 8388609 bytes")) << *error;
  EXPECT_EQ(testing::read_file(folder() / "keymaps.json"), "{\"old\": 1}");
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"keymaps.json"});
  // The bound itself still saves and loads back.
  const std::string largest(kMaxReadBytes, ' ');
  // With the row above, this fixes the bound from both sides: 8388608 bytes are taken, one more is
  // not.
  ASSERT_EQ(testing::error_of(save_layout(largest)), std::nullopt);
  EXPECT_TRUE(load_layout().value() == largest);
}

// A save does not judge its text, so a bad one comes to light at the lookup: kInvalid for words
// that are no JSON, kEmpty for a file of no bytes.
TEST_F(LayoutFileTest, SavedTextsMeetTheReadRulesUnchanged) {
  ASSERT_EQ(testing::error_of(save_layout("not json")), std::nullopt);
  EXPECT_EQ(lookup_key_action(read_utf8_file(keymaps_path().string()), "0", "0").outcome,
            KeyLookup::Outcome::kInvalid);
  ASSERT_EQ(testing::error_of(save_layout("")), std::nullopt);
  EXPECT_EQ(lookup_key_action(read_utf8_file(keymaps_path().string()), "0", "0").outcome,
            KeyLookup::Outcome::kEmpty);
}

TEST_F(LayoutFileTest, LoadFailuresCarryTheirDescription) {
  fs::create_directories(folder());
  testing::write_file(folder() / "keymaps.json", "caf\xE9");
  EXPECT_EQ(testing::error_of(load_layout()), "stream did not contain valid UTF-8");

  fs::remove(folder() / "keymaps.json");
  // A folder under the file's name can be opened on Linux but not read as a file, and has a
  // description of its own.
  fs::create_directory(folder() / "keymaps.json");
  EXPECT_EQ(testing::error_of(load_layout()), "Is a directory (os error 21)");
}

TEST_F(LayoutFileTest, FailedSaveKeepsTheOldFileAndLeavesNoTemporaryFile) {
  // A folder that holds something cannot be replaced by a file: the final move fails.
  fs::create_directories(folder() / "keymaps.json");
  testing::write_file(folder() / "keymaps.json" / "old", "old layout");

  // The error of the move is passed on unchanged.
  EXPECT_EQ(testing::error_of(save_layout("{\"new\": true}")), "Is a directory (os error 21)");
  EXPECT_EQ(testing::read_file(folder() / "keymaps.json" / "old"), "old layout");
  // The new text was already written elsewhere by then, so this shows that the temporary file is
  // removed on failure too.
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"keymaps.json"});
}

// A new file is 0600 and its folder 0700, for the owner alone. When the name is a link, the save
// has to write to its target: a plain rename over the name would replace the link and leave the
// synced copy stale.
TEST_F(LayoutFileTest, NewLayoutIsPrivateAndASaveThroughALinkKeepsTheLink) {
  ASSERT_EQ(testing::error_of(save_layout("{\"a\": 1}")), std::nullopt);
  EXPECT_EQ(fs::status(folder() / "keymaps.json").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(folder()).permissions(), fs::perms::owner_all);

  // The user keeps the layout elsewhere and links it in.
  fs::create_directories(dir_.path() / "synced");
  testing::write_file(dir_.path() / "synced" / "keymaps.json", "{}");
  fs::remove(folder() / "keymaps.json");
  fs::create_symlink("../synced/keymaps.json", folder() / "keymaps.json");
  ASSERT_EQ(testing::error_of(save_layout("{\"b\": 2}")), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(folder() / "keymaps.json"));
  EXPECT_EQ(testing::read_file(dir_.path() / "synced" / "keymaps.json"), "{\"b\": 2}");
  EXPECT_EQ(load_layout().value(), "{\"b\": 2}");
}

TEST_F(LayoutFileTest, LoadRemovesWhatACrashedSaveLeftBehind) {
  ASSERT_EQ(testing::error_of(save_layout("{}")), std::nullopt);
  // Follows the naming of a save's temporary files; the load recognises such a leftover by its
  // name and deletes it.
  testing::write_file(folder() / ".keymaps.json.tmp-31337-0-99", std::string(4096, 'x'));
  EXPECT_EQ(load_layout().value(), "{}");
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"keymaps.json"});
}

// The two calls differ here: the save reports why it failed, while the load treats the blocked
// folder like a first start with nothing saved.
TEST_F(LayoutFileTest, SaveIntoAMissingFolderFailsWithItsDescription) {
  // The folder cannot be made because a file stands where it belongs.
  testing::write_file(folder(), "a file, not a folder");
  EXPECT_EQ(testing::error_of(save_layout("{}")), "Not a directory (os error 20)");
  EXPECT_EQ(testing::error_of(load_layout()), "No saved layout on this PC yet.");
}

}  // namespace
}  // namespace velmora
