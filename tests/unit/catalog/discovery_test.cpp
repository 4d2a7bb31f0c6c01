// The application walk and both entry rules, on real trees in a temporary folder.
#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "catalog/app_discovery.h"
#include "catalog/folder_walk.h"
#include "temp_dir.h"
#include "text/unicode.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The returned lookup holds its own copy of the map, so it stays usable after the argument is
// gone. A name that is not in the map gives nullopt and the process environment is not consulted.
// A variable set to "" still gives an empty string, which keeps "empty" apart from "unset".
EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values](const std::string& name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// Changes the bytes A to Z and leaves the rest alone, so UTF-8 sequences pass through intact:
// "FILES" becomes "files", while É and é stay different.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// For example, "/pd" gives "/pd/Microsoft/Windows/Start Menu/Programs". Nothing is created or
// looked up on disk.
fs::path start_menu(const fs::path& base) {
  return base / "Microsoft" / "Windows" / "Start Menu" / "Programs";
}

// Parent folders are made first, so a test can name a deep path in one call. The default contents
// do not matter to the shortcut tests, whose expectations follow from names and places alone.
void touch(const fs::path& file, const std::string& contents = "shortcut") {
  fs::create_directories(file.parent_path());
  write_file(file, contents);
}

// Whichever of two sibling entries the file system lists first.
fs::path listed_first(const fs::path& folder, const std::string& a, const std::string& b) {
  // The order of directory_iterator is unspecified, so an expectation that depends on it has to
  // ask the file system. This relies on an unchanged folder being listed in the same order again
  // when the code under test reads it.
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() == a || entry.path().filename() == b) return entry.path();
  }
  // With neither entry present the result is an empty path, which equals neither candidate.
  return {};
}

TEST(ShortcutRuleTest, FileNamesGiveNamesOrNothing) {
  struct Case {
    std::string file_name;
    std::optional<std::string> name;
  };
  // The name is what remains once the ending is taken off and white space is trimmed. "..lnk"
  // leaves "." and counts, while "   .lnk" and ".lnk" leave nothing and give no entry. The ending
  // matches in either case but must come last, so "Tool.lnk.bak" is out. A name that is not valid
  // UTF-8 gives no entry at all.
  const Case cases[] = {
      {"Notepad.lnk", "Notepad"},
      {"Notepad.LNK", "Notepad"},
      {"Word.2016.lnk", "Word.2016"},
      {"  Paint .lnk", "Paint"},
      {"\xE2\x80\x83Wide\xC2\xA0.lnk", "Wide"},  // em space and no-break space are trimmed
      {"   .lnk", std::nullopt},
      {".lnk", std::nullopt},
      {"..lnk", "."},
      {"site.url", std::nullopt},
      {"desktop.ini", std::nullopt},
      {"lnk", std::nullopt},
      {"Tool.lnk.bak", std::nullopt},
      {"bad\xFF.lnk", std::nullopt},
      {"Caf\xC3\xA9.lnk", "Caf\xC3\xA9"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_name);
    const fs::path file = dir / c.file_name;
    touch(file);
    const std::optional<AppEntry> entry = ShortcutRule{}.entry_for(file);
    // This has to be an ASSERT: once both sides agree on having a value, *c.name below can be read
    // whenever entry is set.
    ASSERT_EQ(entry.has_value(), c.name.has_value());
    if (entry) {
      EXPECT_EQ(entry->name, *c.name);
      // Trimming applies to the name alone; the path keeps the spaces of "  Paint .lnk", or it
      // would not lead to the file.
      EXPECT_EQ(entry->path, file.string());
    }
  }
}

TEST(ShortcutRuleTest, InvalidBytesInFolderNamesBecomeReplacementCharacters) {
  TempDir dir;
  // The stray byte is in the folder here, not in the file name. A bad file name drops the entry,
  // but a bad folder name leaves it in place with a changed path.
  const fs::path file = dir / "odd\xFE" / "Good.lnk";
  touch(file);
  const std::optional<AppEntry> entry = ShortcutRule{}.entry_for(file);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "Good");
  // The single byte FE turns into U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(entry->path, dir.path().string() + "/odd\xEF\xBF\xBD/Good.lnk");
}

TEST(ShortcutRootsTest, RootsComeFromProgramDataThenAppData) {
  struct Case {
    std::string label;
    std::map<std::string, std::string> env;
    std::vector<fs::path> roots;
  };
  // ProgramData comes before APPDATA whatever the environment holds, and this order decides which
  // of two equal applications the scan keeps. An unset, empty or invalid variable drops its own
  // root and leaves the other as it was. The folders need not exist for a root to be given.
  const Case cases[] = {
      {"both", {{"ProgramData", "/pd"}, {"APPDATA", "/ad"}}, {start_menu("/pd"), start_menu("/ad")}},
      {"no ProgramData", {{"APPDATA", "/ad"}}, {start_menu("/ad")}},
      {"none", {}, {}},
      {"invalid Unicode", {{"ProgramData", "/p\xFF"}, {"APPDATA", "/ad"}}, {start_menu("/ad")}},
      {"empty", {{"ProgramData", ""}, {"APPDATA", "/ad"}}, {start_menu("/ad")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(shortcut_roots(env_of(c.env)), c.roots);
  }
}

// Two Start Menu roots with every situation the scan has to handle.
class ShortcutScanTest : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so each one gets a freshly built tree and
  // may add to it.
  void SetUp() override {
    all_users = start_menu(dir / "ProgramData");
    user = start_menu(dir / "AppData");
    // The same name in both roots: the entry under ProgramData is expected to win, because that
    // root is given first.
    touch(all_users / "Calculator.lnk");
    touch(user / "Calculator.lnk");
    touch(all_users / "Zeta.lnk");
    touch(user / "alpha.lnk");
    touch(user / "Sub" / "Beta.lnk");
    // A folder whose own name ends in .lnk must be entered like any other and not be listed as an
    // application; "Inner" is the entry to find.
    touch(all_users / "Tools.lnk" / "Inner.lnk");
    touch(all_users / ".lnk");
    touch(all_users / "  Paint .lnk");
    touch(all_users / "   .lnk");
    touch(all_users / "Help.url");
    touch(all_users / "desktop.ini");
    // These two names differ in ASCII case alone, so one of them is dropped. They share a root, so
    // the folder's listing order decides which one stays.
    touch(user / "First" / "notepad.lnk");
    touch(user / "Second" / "Notepad.lnk");
    touch(user / "\xC3\x89" ".lnk");  // É
    touch(user / "\xC3\xA9" ".lnk");  // é
    // A folder elsewhere reached through a link, and links back to ancestors.
    touch(dir / "Elsewhere" / "Outside.lnk");
    // Outside.lnk lies under neither root and is reached through this link, so its expected path
    // runs through "Linked".
    fs::create_directory_symlink(dir / "Elsewhere", user / "Linked");
    // Followed blindly, this link would lead to Sub/BackToRoot/Sub/BackToRoot and so on without
    // end.
    fs::create_directory_symlink(user, user / "Sub" / "BackToRoot");
    fs::create_directory_symlink(user / "Sub", user / "Sub" / "Self");
    // A linked file, a dangling link and a link loop: only the first is an application.
    touch(dir / "Target.lnk");
    fs::create_symlink(dir / "Target.lnk", user / "Via Link.lnk");
    fs::create_symlink(dir / "missing.lnk", user / "Dangling.lnk");
    // A symbolic link can be made before its target exists, so LoopA may point at LoopB one line
    // ahead of it.
    fs::create_symlink(user / "LoopB.lnk", user / "LoopA.lnk");
    fs::create_symlink(user / "LoopA.lnk", user / "LoopB.lnk");
  }

  // Runs root lookup and scan together, so a test chooses its roots by environment variables, as a
  // real start does.
  std::vector<AppEntry> scan(std::map<std::string, std::string> env) {
    return scan_installed_apps(shortcut_roots(env_of(std::move(env))), ShortcutRule{});
  }

  TempDir dir;
  fs::path all_users, user;
};

TEST_F(ShortcutScanTest, BothRootsGiveOneSortedListWithoutDuplicates) {
  const std::vector<AppEntry> apps =
      scan({{"ProgramData", (dir / "ProgramData").string()}, {"APPDATA", (dir / "AppData").string()}});

  // Picks the survivor of the notepad pair by asking which folder is listed first. The expected
  // name then follows from the file, "notepad" or "Notepad".
  const fs::path notepad = listed_first(user, "First", "Second") == user / "First"
                               ? user / "First" / "notepad.lnk"
                               : user / "Second" / "Notepad.lnk";
  // Sorting ignores case, so "alpha" comes before "Beta". Target.lnk lies outside both roots and
  // shows up through its link as "Via Link". The dangling link, the link loop, Help.url and
  // desktop.ini add nothing.
  const std::vector<AppEntry> expected_head = {
      {"alpha", (user / "alpha.lnk").string()},
      {"Beta", (user / "Sub" / "Beta.lnk").string()},
      {"Calculator", (all_users / "Calculator.lnk").string()},
      {"Inner", (all_users / "Tools.lnk" / "Inner.lnk").string()},
      {notepad.stem().string(), notepad.string()},
      {"Outside", (user / "Linked" / "Outside.lnk").string()},
      {"Paint", (all_users / "  Paint .lnk").string()},
      {"Via Link", (user / "Via Link.lnk").string()},
      {"Zeta", (all_users / "Zeta.lnk").string()},
  };
  // Nine entries with a fixed place plus É and é make eleven. The ASSERT also guards the reads of
  // apps[9] and apps[10] below.
  ASSERT_EQ(apps.size(), expected_head.size() + 2);
  EXPECT_EQ(std::vector<AppEntry>(apps.begin(), apps.begin() + 9), expected_head);
  // É and é differ beyond ASCII, so both stay; their order is not fixed.
  const std::set<std::string> tail = {apps[9].name, apps[10].name};
  EXPECT_EQ(tail, (std::set<std::string>{"\xC3\x89", "\xC3\xA9"}));
}

TEST_F(ShortcutScanTest, MissingVariablesLeaveRootsOut) {
  const std::vector<AppEntry> user_only = scan({{"APPDATA", (dir / "AppData").string()}});
  // Without this check an empty list would pass the loop below with nothing compared.
  ASSERT_FALSE(user_only.empty());
  for (const AppEntry& app : user_only) {
    SCOPED_TRACE(app.path);
    // rfind with start position 0 can match at the very beginning alone, so this tests that the
    // path starts with the user's root.
    EXPECT_EQ(app.path.rfind(user.string(), 0), 0u);
  }
  // With the ProgramData root left out, nothing precedes the user's own Calculator, so it must
  // appear now.
  EXPECT_TRUE(std::any_of(user_only.begin(), user_only.end(), [&](const AppEntry& a) {
    return a.path == (user / "Calculator.lnk").string();
  }));
  EXPECT_TRUE(scan({}).empty());
}

TEST_F(ShortcutScanTest, RootThatIsAFileOrMissingIsSkipped) {
  // Makes "Programs" itself a regular file, so this root exists but cannot be listed. The other
  // root, "nowhere", does not exist at all.
  touch(dir / "file-root" / "Microsoft" / "Windows" / "Start Menu" / "Programs");
  EXPECT_TRUE(scan({{"ProgramData", (dir / "file-root").string()},
                    {"APPDATA", (dir / "nowhere").string()}})
                  .empty());
}

TEST(FolderWalkTest, LinksToAncestorsAreNotEnteredAgain) {
  TempDir dir;
  touch(dir / "root" / "a" / "b" / "deep.lnk");
  touch(dir / "root" / "top.lnk");
  // The three links lead back two levels, one level and to the folder itself; each would bring
  // deep.lnk up again if it were entered.
  fs::create_directory_symlink(dir / "root", dir / "root" / "a" / "b" / "up2");
  fs::create_directory_symlink(dir / "root" / "a", dir / "root" / "a" / "b" / "up1");
  fs::create_directory_symlink(dir / "root" / "a" / "b", dir / "root" / "a" / "b" / "self");
  // A sibling reached both directly and through a link is walked once, by the path met first.
  touch(dir / "root" / "c" / "side.lnk");
  fs::create_directory_symlink(dir / "root" / "c", dir / "root" / "a" / "to-c");
  // If the root lists "a" first, the walk is expected to go down into it and meet c through a/to-c
  // before it reaches c directly. Otherwise c is walked under its own name and the link is passed
  // over.
  const std::string side =
      listed_first(dir / "root", "a", "c").filename() == "a" ? "a/to-c/side.lnk" : "c/side.lnk";

  // A multiset keeps repeats, so a file visited twice makes the comparison fail; a set would hide
  // it.
  std::multiset<std::string> visited;
  walk_folder_tree(dir / "root", [&](const fs::path& file) {
    // lexically_relative works on the text of the path and resolves no links, so the route taken,
    // such as a/to-c, stays visible.
    visited.insert(file.lexically_relative(dir / "root").string());
  });
  EXPECT_EQ(visited, (std::multiset<std::string>{"top.lnk", "a/b/deep.lnk", side}));
}

// Each level links to the next one twice, so the paths double with every level while the
// folders stay few: 2^24 paths lead to the last one.
TEST(FolderWalkTest, FoldersReachedByManyPathsAreWalkedOnce) {
  TempDir dir;
  constexpr int kLevels = 24;
  for (int i = 0; i < kLevels; ++i) {
    const fs::path level = dir / "root" / ("L" + std::to_string(i));
    touch(level / ("App " + std::to_string(i) + ".lnk"));
    // The last level gets no links, which ends the chain.
    if (i + 1 < kLevels) {
      // From L0 there are two ways to L1, four to L2 and 2^23 to L23. As the walk can also start
      // at each later level under the root, the routes to L23 add up to 2^23 + 2^22 + ... + 1 =
      // 2^24 - 1. A walk that followed them all would not finish in useful time.
      for (const char* link : {"x", "y"}) {
        // The target is made in the next round of the outer loop, so the link dangles until then.
        fs::create_directory_symlink(dir / "root" / ("L" + std::to_string(i + 1)), level / link);
      }
    }
  }
  std::multiset<std::string> names;
  // Bare file names are compared, because the path by which a level is met first depends on the
  // listing order.
  walk_folder_tree(dir / "root", [&](const fs::path& file) { names.insert(file.filename().string()); });
  std::multiset<std::string> expected;
  for (int i = 0; i < kLevels; ++i) expected.insert("App " + std::to_string(i) + ".lnk");
  EXPECT_EQ(names, expected);

  // The applications found are the same, one per level, also with the tree given twice.
  const fs::path root = dir / "root";
  const std::vector<AppEntry> apps = scan_installed_apps({root, root}, ShortcutRule{});
  // Size and distinct names are checked together: 24 entries with 24 different names leave room
  // for neither a repeat nor a missing level, and the root given twice must not make it 48.
  std::set<std::string> app_names;
  for (const AppEntry& app : apps) app_names.insert(app.name);
  EXPECT_EQ(apps.size(), std::size_t(kLevels));
  EXPECT_EQ(app_names.size(), std::size_t(kLevels));
}

TEST(FolderWalkTest, RootReachedThroughALinkIsWalked) {
  TempDir dir;
  touch(dir / "real" / "x.lnk");
  fs::create_directory_symlink(dir / "real", dir / "link");
  std::vector<fs::path> visited;
  walk_folder_tree(dir / "link", [&](const fs::path& file) { visited.push_back(file); });
  // The reported path goes on from the root as it was given; the link is followed but not replaced
  // by "real".
  EXPECT_EQ(visited, std::vector<fs::path>{dir / "link" / "x.lnk"});
}

// GLib reads the current desktop and the user's languages once per process; these tests
// fix both before it first looks.
const bool kDesktopFixed = [] {
  ::setenv("XDG_CURRENT_DESKTOP", "VelmoraTestDesk", 1);
  // The value itself says nothing. Initialising this constant is what runs setenv, ahead of the
  // test bodies, and the tests that need it state so by asserting on it.
  return true;
}();

TEST(DesktopEntryRuleTest, ShownApplicationsAsGLibReadsThem) {
  ASSERT_TRUE(kDesktopFixed);
  struct Case {
    std::string label;
    std::string text;
    std::optional<std::string> name;
  };
  // Ends with a line break, so a case adds its own keys right after it. Cases about Type, Exec or
  // the group header itself write out the whole text.
  const std::string head = "[Desktop Entry]\nType=Application\nExec=true\n";
  const Case cases[] = {
      {"plain", head + "Name=Files\n", "Files"},
      {"spaces around =", "[Desktop Entry]\nType = Application\nExec = true\nName = Files \n", "Files"},
      {"escapes", head + "Name=\\sA\\\\B\\tC\n", "A\\B\tC"},
      {"comment first, an action after", "# note\n" + head + "Name=Right\n[Desktop Action x]\nName=Wrong\n",
       "Right"},
      {"another group first", "[Other]\nName=Wrong\n" + head + "Name=Right\n", std::nullopt},
      {"NoDisplay", head + "Name=A\nNoDisplay=true\n", std::nullopt},
      {"NoDisplay false", head + "Name=A\nNoDisplay=false\n", "A"},
      {"Hidden", head + "Name=A\nHidden=true\n", std::nullopt},
      {"only on another desktop", head + "Name=A\nOnlyShowIn=KDE;\n", std::nullopt},
      {"only on this desktop", head + "Name=A\nOnlyShowIn=KDE;VelmoraTestDesk;\n", "A"},
      {"not on this desktop", head + "Name=A\nNotShowIn=VelmoraTestDesk;\n", std::nullopt},
      {"TryExec found", head + "Name=A\nTryExec=sh\n", "A"},
      {"TryExec missing", head + "Name=A\nTryExec=/nonexistent/velmora-no-such-program\n", std::nullopt},
      {"Exec program missing", "[Desktop Entry]\nType=Application\nExec=velmora-no-such-program\nName=A\n",
       std::nullopt},
      {"TryExec of a program missing before", head + "Name=A\nTryExec=velmora-no-such-program\n", std::nullopt},
      {"Exec of a program found before", "[Desktop Entry]\nType=Application\nExec=sh -c true\nName=A\n", "A"},
      {"Exec by its path, found by its name before", "[Desktop Entry]\nType=Application\nExec=/nonexistent/sh\nName=A\n",
       std::nullopt},
      {"link type", "[Desktop Entry]\nType=Link\nName=A\nURL=http://x\n", std::nullopt},
      {"no type", "[Desktop Entry]\nExec=true\nName=A\n", std::nullopt},
      {"blank name", head + "Name=  \n", std::nullopt},
      {"not a key file", "Type=Application\nName=A\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  TempDir dir;
  // One rule serves a whole listing and remembers the programs it searched for: every entry
  // must still get its own answer, whatever the entries before it named.
  DesktopEntryRule listing;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Every case rewrites the same file, so the shared rule would also fail here if it remembered
    // answers by the entry's path.
    const fs::path file = dir / "entry.desktop";
    touch(file, c.text);
    // A new rule has no memory, so this result depends on the text alone; the shared rule must
    // agree with it further down.
    const std::optional<AppEntry> entry = DesktopEntryRule{}.entry_for(file);
    // Reduced to an optional name, "not shown" and "wrong name" are both caught by one comparison.
    EXPECT_EQ(entry ? std::optional(entry->name) : std::nullopt, c.name);
    if (entry) EXPECT_EQ(entry->path, file.string());
    const std::optional<AppEntry> in_listing = listing.entry_for(file);
    EXPECT_EQ(in_listing ? std::optional(in_listing->name) : std::nullopt, c.name);
  }
}

TEST(DesktopEntryRuleTest, NameInTheUsersLanguage) {
  // The language must be in place before the rule reads the entry; Name[de] is then preferred to
  // the plain Name.
  testing::ScopedEnv language("LANGUAGE", std::string("de"));
  testing::ScopedEnv all("LC_ALL", std::string("de_DE.UTF-8"));
  TempDir dir;
  touch(dir / "files.desktop", "[Desktop Entry]\nType=Application\nExec=true\nName=Files\nName[de]=Dateien\n");
  const std::optional<AppEntry> entry = DesktopEntryRule{}.entry_for(dir / "files.desktop");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->name, "Dateien");
}

TEST(DesktopEntryRuleTest, OnlyRegularFilesOfAnEntrysSizeAreRead) {
  TempDir dir;
  const std::string entry = "[Desktop Entry]\nType=Application\nExec=true\nName=A\n";
  // Nobody ever writes into this FIFO: a blocking open would wait for ever.
  ASSERT_EQ(::mkfifo((dir / "fifo.desktop").c_str(), 0600), 0);
  // Apart from its length this is a valid entry: the comment alone takes 300 * 1024 = 307200
  // bytes, so size is the one reason to refuse it.
  touch(dir / "huge.desktop", entry + "Comment=" + std::string(300 * 1024, 'x') + "\n");
  fs::create_directories(dir / "folder.desktop");
  // The link leads to a device that yields zero bytes without end, so reading up to the end of the
  // file would not return.
  fs::create_symlink("/dev/zero", dir / "zero.desktop");
  for (const char* name : {"fifo.desktop", "huge.desktop", "folder.desktop", "zero.desktop"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(DesktopEntryRule{}.entry_for(dir / name), std::nullopt);
  }
  // The counterpart to the refusals: the same text in an ordinary file is accepted, so the text
  // was not what ruled the others out.
  touch(dir / "fine.desktop", entry);
  EXPECT_TRUE(DesktopEntryRule{}.entry_for(dir / "fine.desktop").has_value());
}

TEST(DesktopEntryRootsTest, XdgFoldersInOrderWithDefaults) {
  struct Case {
    std::string label;
    std::map<std::string, std::string> env;
    std::vector<fs::path> roots;
  };
  // "::rel:/a" splits into two empty parts, "rel" and "/a", and just the last is absolute, so it
  // alone gives a root. A relative XDG_DATA_HOME counts as unset and falls back to the folder
  // under HOME. With neither variable to go by, the user's root is left out. The slash at the end
  // of "/b/" makes no difference.
  const Case cases[] = {
      {"defaults", {{"HOME", "/home/u"}},
       {"/home/u/.local/share/applications", "/usr/local/share/applications", "/usr/share/applications"}},
      {"set", {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/dh"}, {"XDG_DATA_DIRS", "/a:/b/"}},
       {"/dh/applications", "/a/applications", "/b/applications"}},
      {"relative and empty parts ignored",
       {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel"}, {"XDG_DATA_DIRS", "::rel:/a"}},
       {"/home/u/.local/share/applications", "/a/applications"}},
      {"no home", {{"XDG_DATA_DIRS", "/a"}}, {"/a/applications"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(desktop_entry_roots(env_of(c.env)), c.roots);
  }
}

TEST(DesktopScanTest, EntriesByDesktopFileIdEarlierRootsMaskLaterOnes) {
  TempDir dir;
  // Ends in the middle of the Name line, so each use below finishes the name and may add further
  // keys.
  const std::string app = "[Desktop Entry]\nType=Application\nExec=true\nName=";
  const fs::path home = dir / "home" / "applications", sys = dir / "sys" / "applications",
                 sys2 = dir / "sys2" / "applications";
  // An entry's ID is its path below the root with "/" turned into "-". The first root that holds
  // an ID settles it for the later ones, even when its own entry is not shown, which is how a user
  // hides a system application.
  touch(home / "files.desktop", app + "My Files\n");
  touch(sys / "files.desktop", app + "Files\n");                  // masked by the user's entry
  touch(home / "secret.desktop", app + "Secret\nHidden=true\n");
  touch(sys / "secret.desktop", app + "Secret\n");                // masked though the mask hides
  touch(home / "helper.desktop", app + "Helper\nNoDisplay=true\n");
  touch(sys / "helper.desktop", app + "Helper\n");                // masked as well
  touch(home / "vendor-editor.desktop", app + "Mine Editor\n");
  touch(sys / "vendor" / "editor.desktop", app + "Editor\n");     // ID vendor-editor.desktop
  touch(sys / "vendor" / "tool.desktop", app + "Tool\n");
  touch(sys / "gone.desktop", app + "Gone\nTryExec=/nonexistent/velmora-gone\n");
  touch(sys2 / "gone.desktop", app + "Gone\n");                   // masked by the one GLib drops
  // Of two applications with the same name (ASCII case aside) the first met stays.
  touch(sys / "a-term.desktop", app + "Terminal\n");
  touch(sys2 / "b-term.desktop", app + "terminal\n");
  // Its ID is new, so no entry masks it, but the name equals "My Files" apart from ASCII case and
  // the home root was read earlier.
  touch(sys2 / "my-files.desktop", app + "MY FILES\n");
  // Holds the text of a valid entry but lacks the .desktop ending, so it must not be listed.
  touch(sys / "notes.txt", app + "Text\n");

  // The roots come out as home, sys, sys2, and both masking and the choice between equal names
  // follow that order.
  const std::vector<AppEntry> apps = scan_desktop_entries(
      desktop_entry_roots(env_of({{"XDG_DATA_HOME", (dir / "home").string()},
                                  {"XDG_DATA_DIRS", (dir / "sys").string() + ":" + (dir / "sys2").string()}})),
      DesktopEntryRule{});
  // Sorted by name without regard to case: "mine" comes before "my" and "terminal" before "tool".
  const std::vector<AppEntry> expected = {
      {"Mine Editor", (home / "vendor-editor.desktop").string()},
      {"My Files", (home / "files.desktop").string()},
      {"Terminal", (sys / "a-term.desktop").string()},
      {"Tool", (sys / "vendor" / "tool.desktop").string()},
  };
  EXPECT_EQ(apps, expected);
}

// On the machine the tests run on: the applications listed are those GLib itself lists and
// would show, one for each name.
TEST(DesktopScanTest, SameApplicationsAsGLibOnThisMachine) {
  ASSERT_TRUE(kDesktopFixed);
  std::set<std::pair<std::string, std::string>> glib;
  std::set<std::string> glib_names, our_names;
  GList* all = g_app_info_get_all();
  for (GList* l = all; l != nullptr; l = l->next) {
    GAppInfo* info = G_APP_INFO(l->data);
    // Keeps what GLib would show and what has a desktop file behind it, since the comparison needs
    // a file name.
    if (!g_app_info_should_show(info) || !G_IS_DESKTOP_APP_INFO(info)) continue;
    const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info));
    // Trimmed like the names of our own entries, so stray spaces do not count as a difference.
    const std::string name(velmora::text::trim_white_space(g_app_info_get_name(info)));
    if (file == nullptr || name.empty()) continue;
    // Normalising evens out spellings such as a doubled slash in a data folder; it does not
    // resolve links.
    glib.emplace(name, fs::path(file).lexically_normal().string());
    glib_names.insert(ascii_lower(name));
  }
  // The caller owns both the list and a reference to each item. Names and paths were copied into
  // strings before this point.
  g_list_free_full(all, g_object_unref);
  for (const AppEntry& app : scan_system_apps()) {
    // GLib may list several applications with one name. Whichever of them was kept here must be
    // one of GLib's pairs of name and path.
    EXPECT_TRUE(glib.count({app.name, fs::path(app.path).lexically_normal().string()})) << app.path;
    EXPECT_TRUE(our_names.insert(ascii_lower(app.name)).second) << "listed twice: " << app.name;
  }
  // The loop shows that nothing extra is listed; equal name sets also show that nothing is left
  // out.
  EXPECT_EQ(our_names, glib_names);
}

TEST(ScanOrderTest, FullLowerCaseFormsComparedAsBytes) {
  TempDir dir;
  // "Éclair" lowers to "é…", which sorts after every ASCII letter; "ǅ" (U+01C5) lowers to
  // "ǆ"; "Zulu" sorts before both.
  for (const char* name : {"\xC3\x89" "clair", "Zulu", "\xC7\x85" "a", "apple", "Banana"}) {
    touch(dir / (std::string(name) + ".lnk"));
  }
  std::vector<std::string> names;
  for (const AppEntry& app : scan_installed_apps({dir.path()}, ShortcutRule{})) names.push_back(app.name);
  // É (C3 89) lowers to C3 A9 and U+01C5 (C7 85) to C7 86. As bytes, 7A for "z" is below C3, and
  // C3 is below C7, which gives this order. The literals are split because "c" and "a" are hex
  // digits and would otherwise be read as part of the escape before them.
  EXPECT_EQ(names, (std::vector<std::string>{"apple", "Banana", "Zulu", "\xC3\x89" "clair", "\xC7\x85" "a"}));
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

TEST(SystemAppsTest, LinuxScansTheDesktopEntriesOfTheProcessEnvironment) {
  testing::TempDir dir;
  // Neither entry has an Exec line, and both are still expected in the list.
  touch(dir / "home" / "applications" / "a.desktop", "[Desktop Entry]\nType=Application\nName=Mine\n");
  touch(dir / "sys" / "applications" / "b.desktop", "[Desktop Entry]\nType=Application\nName=Shared\n");
  // A shortcut in an applications folder is ignored, as the Start Menu rule plays no part in this
  // scan.
  touch(dir / "sys" / "applications" / "c.lnk", "shortcut");
  // scan_system_apps takes no lookup function, so the real process environment has to be changed,
  // before the call.
  testing::ScopedEnv data_home("XDG_DATA_HOME", (dir / "home").string());
  testing::ScopedEnv data_dirs("XDG_DATA_DIRS", (dir / "sys").string());
  const std::vector<AppEntry> expected = {
      {"Mine", (dir / "home" / "applications" / "a.desktop").string()},
      {"Shared", (dir / "sys" / "applications" / "b.desktop").string()},
  };
  // Exact equality also shows that the machine's own applications stay out: a set XDG_DATA_DIRS
  // replaces the default system folders.
  EXPECT_EQ(scan_system_apps(), expected);
}

}  // namespace
}  // namespace velmora
