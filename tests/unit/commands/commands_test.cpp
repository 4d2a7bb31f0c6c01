// The seven commands through the dispatcher, with real files under a temporary APPDATA.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/commands.h"
#include "fake_clock.h"
#include "temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeClock;
using testing::ScopedEnv;
using testing::TempDir;

// Runs commands by name with JSON arguments and checks the JSON value or error text that comes
// back. The fixture builds the context from a fake clock, a counted app scan, a counting icon
// source and a device flag. APPDATA points to a temporary folder, so the layout, icon cache and
// debug log land there and can be inspected. The counters and that folder show whether a call
// reached the source, came from a cache or was refused beforehand.
class OneColourIcons : public IconSource {
 public:
  std::optional<IconBitmap> icon_for(const std::string& path) override {
    ++extractions;
    if (path.find("no-icon") != std::string::npos) return std::nullopt;
    // One pixel needs exactly four bytes; encode_png refuses a bitmap whose size and data
    // disagree.
    return IconBitmap{1, 1, {1, 2, 3, 4}};
  }
  int extractions = 0;
};

class CommandsTest : public ::testing::Test {
 protected:
  // Uses the context member at each call, so a test can change it between two calls.
  CommandResult run(std::string_view name, const json& args = json::object()) {
    return run_command(name, args, context);
  }
  fs::path app_folder() const { return dir / "Velmora Sync"; }
  fs::path keymaps() const { return app_folder() / "keymaps.json"; }

  TempDir dir;
  // Must follow dir, whose path it takes, since members are initialised in the order they are
  // declared.
  ScopedEnv appdata{"APPDATA", dir.path().string()};
  FakeClock clock;
  int scans = 0;
  // The scan runs only when the cache needs a fresh list, so scans tells a cached answer from a
  // new one. The quotes in the second name test JSON escaping.
  AppListCache apps{clock, [this] {
                      ++scans;
                      return std::vector<AppEntry>{{"Alpha", "/apps/alpha.desktop"},
                                                   {"Beta \"b\"", "/apps/beta.desktop"}};
                    }};
  OneColourIcons source;
  // Lies inside app_folder(), so one check that this folder is absent covers cached icons as well.
  IconCache icons{dir / "Velmora Sync" / "icon-cache", source};
  std::shared_ptr<DeviceStatus> status = std::make_shared<DeviceStatus>();
  // Comes last because it is built from the members above.
  CommandContext context{status, apps, icons};
};

json many_paths(int count) {
  json paths = json::array();
  for (int i = 0; i < count; ++i) paths.push_back("/apps/" + std::to_string(i));
  return paths;
}

// Every way the dispatcher refuses a call: nothing runs and no file appears.
TEST_F(CommandsTest, RefusedCallsAnswerTheDispatcherTextsAndTouchNothing) {
  struct Case {
    std::string name;
    json args;
    std::string error;
  };
  // Names match exactly, so other case or a trailing space is unknown. A byte that is not valid
  // UTF-8 appears in the error as the replacement character EF BF BD. Null arguments count as an
  // empty object, and a wrong type is named in the text. The index is zero-based: true in second
  // place is reported at index 1.
  const Case cases[] = {
      {"GET_DEVICE_STATUS", json::object(), "command `GET_DEVICE_STATUS` not found"},
      {"", json::object(), "command `` not found"},
      {"get_device_status ", json::object(), "command `get_device_status ` not found"},
      {"bad\xFF", json::object(), "command `bad\xEF\xBF\xBD` not found"},
      {"save_layout_to_pc", json::object(),
       "invalid args `jsonData` for command `save_layout_to_pc`: missing required key `jsonData`"},
      {"save_layout_to_pc", json{{"jsondata", "{}"}},
       "invalid args `jsonData` for command `save_layout_to_pc`: missing required key `jsonData`"},
      {"save_layout_to_pc", json{{"jsonData", 5}},
       "invalid args `jsonData` for command `save_layout_to_pc`: expected a string, found a number"},
      {"save_layout_to_pc", json{{"jsonData", nullptr}},
       "invalid args `jsonData` for command `save_layout_to_pc`: expected a string, found null"},
      {"save_layout_to_pc", json(nullptr),
       "invalid args `jsonData` for command `save_layout_to_pc`: missing required key `jsonData`"},
      {"get_app_icon", json::object(),
       "invalid args `path` for command `get_app_icon`: missing required key `path`"},
      {"get_app_icon", json{{"path", json::array({"/a"})}},
       "invalid args `path` for command `get_app_icon`: expected a string, found an array"},
      {"get_app_icons", json{{"paths", "/a"}},
       "invalid args `paths` for command `get_app_icons`: expected an array of strings, found a string"},
      {"get_app_icons", json{{"paths", json::array({"/a", true})}},
       "invalid args `paths` for command `get_app_icons`: expected an array of strings, found a "
       "boolean at index 1"},
      {"get_app_icons", json::object(),
       "invalid args `paths` for command `get_app_icons`: missing required key `paths`"},
      {"launch_app", json{{"path", "/bin/true"}},
       "invalid args `appPath` for command `launch_app`: missing required key `appPath`"},
      {"launch_app", json{{"appPath", json::object()}},
       "invalid args `appPath` for command `launch_app`: expected a string, found an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args.dump());
    const CommandResult reply = run(c.name, c.args);
    EXPECT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), c.error);
  }
  // Checked once after the loop, as a trace left by any case would still be there.
  EXPECT_FALSE(fs::exists(app_folder()));
  EXPECT_EQ(source.extractions, 0);
  EXPECT_EQ(scans, 0);
}

// The part before a NUL byte names another file: such a path is never looked up or started,
// and the other paths of a batch are answered as usual.
TEST_F(CommandsTest, PathsWithANulByteNameNoFile) {
  // The length is needed because a plain C string would end at the NUL: six characters, the NUL
  // and "b" make 8.
  const std::string nul_icon("/apps/\0b", 8);
  const CommandResult batch = run("get_app_icons", json{{"paths", json::array({"/apps/a", nul_icon, "/apps/c"})}});
  ASSERT_TRUE(batch.ok()) << batch.error();
  // The bad path is left out, not answered with null, so places in the reply can differ from those
  // in the request. The path in each entry tells which request it answers.
  ASSERT_EQ(batch.value().size(), 2u);
  EXPECT_EQ(batch.value()[0]["path"], "/apps/a");
  EXPECT_TRUE(batch.value()[0]["icon"].is_string());
  EXPECT_EQ(batch.value()[1]["path"], "/apps/c");

  const CommandResult one = run("get_app_icon", json{{"path", std::string("/apps/x\0.png", 12)}});
  ASSERT_TRUE(one.ok());
  // A single request does answer such a path, with null and no error.
  EXPECT_TRUE(one.value().is_null());
  // Two extractions are /apps/a and /apps/c; neither path with a NUL reached the source.
  EXPECT_EQ(source.extractions, 2);

  // "/bin/true" exists: cut at the NUL it would start.
  const std::string nul_app("/bin/true\0 --evil", 17);
  const CommandResult launched = run("launch_app", json{{"appPath", nul_app}});
  ASSERT_FALSE(launched.ok());
  // The log and the answer spell the NUL the way the layout file does.
  EXPECT_EQ(launched.error(), "Application not found: /bin/true\\u0000 --evil");
  EXPECT_NE(testing::read_file(app_folder() / "macropad_debug.txt").find("Application not found: /bin/true"),
            std::string::npos);
}

TEST_F(CommandsTest, DeviceStatusFollowsTheFlag) {
  EXPECT_EQ(run("get_device_status").value(), false);
  status->set(true);
  // An argument the command doesn't know is ignored.
  const CommandResult reply = run("get_device_status", json{{"unused", 1}});
  EXPECT_TRUE(reply.ok());
  EXPECT_EQ(reply.value().dump(), "true");
  // Without a status object the answer is false, not an error. The fixture's own pointer still
  // holds true here, so the false can't come from the flag.
  context.device_status = nullptr;
  EXPECT_EQ(run("get_device_status").value(), false);
}

TEST_F(CommandsTest, LayoutSaveAndLoadKeepTheTextUnchanged) {
  // Loading before the first save is an error with its own text, not an empty layout.
  CommandResult load = run("load_layout_from_pc");
  EXPECT_FALSE(load.ok());
  EXPECT_EQ(load.error(), "No saved layout on this PC yet.");

  // Leading spaces, keys out of order, a line break, a two-byte character and trailing text would
  // not survive parsing and writing again, so the text must be stored byte for byte.
  const std::string text = "  {\"1\": {}, \"0\": {\"4\": null}}\n\xC3\xA9 not even JSON";
  const CommandResult save = run("save_layout_to_pc", json{{"jsonData", text}, {"extra", 42}});
  EXPECT_TRUE(save.ok()) << save.error();
  EXPECT_EQ(save.value().dump(), "null");
  EXPECT_EQ(testing::read_file(keymaps()), text);

  load = run("load_layout_from_pc");
  ASSERT_TRUE(load.ok()) << load.error();
  EXPECT_EQ(load.value(), text);
}

TEST_F(CommandsTest, SaveFailureCarriesTheSystemDescription) {
  // The child makes the folder non-empty, so it can't be removed as an empty one to make room for
  // the file.
  fs::create_directories(keymaps() / "in-the-way");  // a folder where the file should be
  const CommandResult save = run("save_layout_to_pc", json{{"jsonData", "{}"}});
  EXPECT_FALSE(save.ok());
  // Only the fixed part is compared, because the description and number depend on the system.
  EXPECT_NE(save.error().find(" (os error "), std::string::npos) << save.error();
}

TEST_F(CommandsTest, InstalledAppsAreNameThenPathAndCached) {
  const CommandResult first = run("list_installed_apps");
  ASSERT_TRUE(first.ok());
  // Comparing the dumped text also fixes the key order, which comparing parsed objects might not.
  EXPECT_EQ(first.value().dump(),
            R"([{"name":"Alpha","path":"/apps/alpha.desktop"},{"name":"Beta \"b\"","path":"/apps/beta.desktop"}])");
  // After 299 seconds the list is still fresh, so the second call leaves scans at 1.
  clock.advance(std::chrono::seconds(299));
  EXPECT_EQ(run("list_installed_apps").value(), first.value());
  EXPECT_EQ(scans, 1);
}

TEST_F(CommandsTest, SingleIconIsADataUrlOrNull) {
  const CommandResult icon = run("get_app_icon", json{{"path", "/apps/a"}});
  ASSERT_TRUE(icon.ok());
  ASSERT_TRUE(icon.value().is_string());
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(icon.value().get<std::string>().rfind("data:image/png;base64,", 0), 0u);
  EXPECT_EQ(run("get_app_icon", json{{"path", "/apps/a"}}).value(), icon.value());
  EXPECT_EQ(source.extractions, 1);

  // A blank path and a path without an icon both succeed with null.
  for (const char* path : {"   ", "/apps/no-icon"}) {
    SCOPED_TRACE(path);
    const CommandResult none = run("get_app_icon", json{{"path", path}});
    EXPECT_TRUE(none.ok());
    EXPECT_EQ(none.value().dump(), "null");
  }
}

TEST_F(CommandsTest, IconBatchesAnswerTheFirstTwentyFourPathThenIcon) {
  struct Case {
    std::string label;
    json paths;
    size_t answered;
  };
  json repeated = json::array({"/apps/x", "/apps/no-icon", "/apps/x"});
  // 30 paths are cut to 24, exactly 24 pass whole, and an empty request gives an empty array.
  // Repeats are answered each time, not merged.
  const Case cases[] = {{"30 paths", many_paths(30), 24},
                        {"24 paths", many_paths(24), 24},
                        {"empty", json::array(), 0},
                        {"repeats", repeated, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const CommandResult reply = run("get_app_icons", json{{"paths", c.paths}});
    ASSERT_TRUE(reply.ok());
    ASSERT_TRUE(reply.value().is_array());
    ASSERT_EQ(reply.value().size(), c.answered);
    for (size_t i = 0; i < c.answered; ++i) {
      EXPECT_EQ(reply.value()[i]["path"], c.paths[i]);
      // Keys sorted by name would put "icon" before "path", so the reply has to keep insertion
      // order.
      EXPECT_EQ(reply.value()[i].begin().key(), "path");
    }
  }
  const CommandResult reply = run("get_app_icons", json{{"paths", repeated}});
  const std::string text = reply.value().dump();
  // The first 40 characters end inside the data URL's prefix, so the check covers key order and
  // layout but no image data.
  EXPECT_EQ(text.substr(0, 40), R"([{"path":"/apps/x","icon":"data:image/pn)");
  // A missing icon is written as null; the key is not left out.
  EXPECT_NE(text.find(R"({"path":"/apps/no-icon","icon":null})"), std::string::npos);
}

TEST_F(CommandsTest, LaunchAnswersTheLauncherTexts) {
  // A blank path is accepted and does nothing visible: success with null.
  CommandResult blank = run("launch_app", json{{"appPath", "  "}});
  EXPECT_TRUE(blank.ok());
  EXPECT_EQ(blank.value().dump(), "null");

  // Lies in the fresh temporary folder, so nothing exists there to start. The spaces must come
  // back in the error as part of one path.
  const std::string missing = (dir / "no such program").string();
  const CommandResult reply = run("launch_app", json{{"appPath", missing}});
  EXPECT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "Application not found: " + missing);
}

}  // namespace
}  // namespace velmora
