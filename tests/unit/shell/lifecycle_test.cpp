/*
 * Checks the program's life around its windows: the setup step at start, close requests, the tray,
 * launch options and later starts, and the route from a page message to a window operation or
 * command. Nearly all of it runs on a fake app handle whose log records window calls, exits and,
 * through the fake setup, the tray in one sequence, so a test can compare order as well as
 * content. Showing the main window is the shared end of several paths and appears in the log as
 * unminimize, show and set_focus; some tests only count those three entries.
 */
#include "shell/lifecycle.h"

#include <gtest/gtest.h>

#include "fake_app_handle.h"
#include "result_text.h"
#include "shell/app_config.h"
#include "shell/bridge.h"
#include "common/json_depth.h"

namespace velmora {
namespace {

using testing::FakeAppHandle;
using Log = std::vector<std::string>;

// Stands in for the system side of the setup step. A test sets the icon and the tray result before
// the step runs and reads the tray options it was given afterwards.
class FakeSetup : public SetupContext {
 public:
  explicit FakeSetup(std::shared_ptr<FakeAppHandle> app) : app_(std::move(app)) {}
  std::shared_ptr<AppHandle> app() override { return app_; }
  std::optional<RgbaImage> default_window_icon() override { return icon; }
  Status create_tray_icon(TrayIconOptions options) override {
    // Logged in the app's own log, so the tray's place after the window calls can be checked. The
    // id has to be read here, before the options are moved from.
    app_->log->add("tray " + options.id);
    tray = std::move(options);
    return tray_error;
  }
  // Resetting this makes the setup step find no icon at all.
  std::optional<RgbaImage> icon = default_window_icon_image();
  std::optional<TrayIconOptions> tray;
  // A default Status is success; a test assigns a failure to make the tray creation fail.
  Status tray_error;

 private:
  std::shared_ptr<FakeAppHandle> app_;
};

class SetupStep : public ::testing::Test {
 protected:
  SetupStep() : app_(std::make_shared<FakeAppHandle>()), setup_(app_) {
    main_ = app_->add_window("main");
    overlay_ = app_->add_window("layer_overlay");
    // Without a monitor the overlay would not be moved and its set_position entry would be missing
    // from the log.
    overlay_->current = Monitor{0, 0, 1920, 1040, 1.0};
  }
  // Must stay declared before setup_, which is constructed from it: members are initialised in
  // order of declaration.
  std::shared_ptr<FakeAppHandle> app_;
  FakeSetup setup_;
  AppHandleSlot slot_;
  std::shared_ptr<testing::FakeWindow> main_, overlay_;
};

TEST_F(SetupStep, FixesMainThenHidesAndPlacesOverlayThenBuildsTray) {
  EXPECT_EQ(testing::error_of(run_setup_step(setup_, slot_)), std::nullopt);
  // The slot must hand out the very handle the setup was given, not another one.
  EXPECT_EQ(slot_.get(), app_.get());
  // Equal minimum and maximum sizes pin the main window at 1100x630. The overlay is hidden before
  // it is moved, and the tray comes last.
  EXPECT_EQ(app_->log->entries(),
            (Log{"main.set_resizable false", "main.set_maximizable false", "main.set_min_size 1100x630",
                 "main.set_max_size 1100x630", "layer_overlay.hide", "layer_overlay.set_position 1688,952",
                 "tray main-tray"}));
  ASSERT_TRUE(setup_.tray);
  EXPECT_EQ(setup_.tray->tooltip, "Velmora Sync");
  ASSERT_EQ(setup_.tray->menu.size(), 2u);
  EXPECT_EQ(setup_.tray->menu[0].id, "show");
  EXPECT_EQ(setup_.tray->menu[0].text, "Show Velmora Sync");
  EXPECT_EQ(setup_.tray->menu[1].id, "quit");
  EXPECT_EQ(setup_.tray->menu[1].text, "Quit");
  EXPECT_TRUE(setup_.tray->menu_on_left_click);
  EXPECT_EQ(setup_.tray->icon.width, 32u);
  // Four bytes for each pixel: 32 * 32 * 4 = 4096.
  EXPECT_EQ(setup_.tray->icon.pixels.size(), 32u * 32u * 4u);
}

TEST_F(SetupStep, FailingWindowOperationsDoNotStopTheRestOrTheTray) {
  main_->failing = {"set_resizable", "set_maximizable", "set_min_size", "set_max_size"};
  overlay_->failing = {"hide", "set_position"};
  EXPECT_EQ(testing::error_of(run_setup_step(setup_, slot_)), std::nullopt);
  // The fake logs a call even when it is set to fail, so a full run still gives four entries for
  // main, two for the overlay and one for the tray.
  EXPECT_EQ(app_->log->entries().size(), 7u);
  EXPECT_TRUE(setup_.tray);
}

TEST_F(SetupStep, MissingWindowsAreSkipped) {
  app_->remove_window("main");
  app_->remove_window("layer_overlay");
  EXPECT_EQ(testing::error_of(run_setup_step(setup_, slot_)), std::nullopt);
  // The tray is built even with no window to prepare, and a missing window is not an error.
  EXPECT_EQ(app_->log->entries(), (Log{"tray main-tray"}));
}

TEST_F(SetupStep, TrayFailureAndMissingIconAreErrors) {
  setup_.tray_error = fail("no menu");
  EXPECT_NE(testing::error_of(run_setup_step(setup_, slot_)), std::nullopt);
  // Back to success, so that the second run can fail only because of the missing icon.
  setup_.tray_error = {};
  setup_.icon.reset();
  EXPECT_NE(testing::error_of(run_setup_step(setup_, slot_)), std::nullopt);
}

TEST(WindowEvents, CloseRequestIsRefusedAndHidesThatWindow) {
  FakeAppHandle app;
  for (const char* label : {"main", "layer_overlay"}) {
    SCOPED_TRACE(label);
    auto window = app.add_window(label);
    window->visible = true;
    WindowEvent close{WindowEventKind::CloseRequested};
    handle_window_event(*window, close);
    EXPECT_TRUE(close.refuse_close);
    EXPECT_FALSE(window->visible);
    // A hide that fails must still refuse the close; otherwise the window would be destroyed and
    // could not be shown again from the tray.
    window->failing = {"hide"};
    WindowEvent again{WindowEventKind::CloseRequested};
    handle_window_event(*window, again);
    EXPECT_TRUE(again.refuse_close);
  }
  auto main = app.get_window("main");
  // Clears the hides logged above, so that the check below sees only what the other event does.
  app.log->clear();
  WindowEvent other{WindowEventKind::Other};
  handle_window_event(*main, other);
  EXPECT_FALSE(other.refuse_close);
  EXPECT_TRUE(app.log->entries().empty());
}

// The id of the chosen menu item decides: "show" brings up the main window, "quit" exits with code
// 0, and an unknown or empty id does nothing.
TEST(TrayMenu, ShowQuitAndUnknownItems) {
  struct Case {
    const char* id;
    Log expected;
  } cases[] = {
      {"show", {"main.unminimize", "main.show", "main.set_focus"}},
      {"quit", {"exit 0"}},
      {"other", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    FakeAppHandle app;
    app.add_window("main");
    handle_tray_menu(app, c.id);
    EXPECT_EQ(app.log->entries(), c.expected);
  }
}

// All three parts of the event have to match. The double click and the enter, move and leave
// events carry the same button and state as the first case, so only their kind keeps them from
// showing the window.
TEST(TrayIcon, OnlyALeftButtonReleaseShowsTheMainWindow) {
  struct Case {
    const char* name;
    TrayIconEvent event;
    bool shows;
  } cases[] = {
      {"left up", {TrayEventKind::Click, MouseButton::Left, MouseButtonState::Up}, true},
      {"left down", {TrayEventKind::Click, MouseButton::Left, MouseButtonState::Down}, false},
      {"right up", {TrayEventKind::Click, MouseButton::Right, MouseButtonState::Up}, false},
      {"middle up", {TrayEventKind::Click, MouseButton::Middle, MouseButtonState::Up}, false},
      {"double click", {TrayEventKind::DoubleClick, MouseButton::Left, MouseButtonState::Up}, false},
      {"enter", {TrayEventKind::Enter, MouseButton::Left, MouseButtonState::Up}, false},
      {"move", {TrayEventKind::Move, MouseButton::Left, MouseButtonState::Up}, false},
      {"leave", {TrayEventKind::Leave, MouseButton::Left, MouseButtonState::Up}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAppHandle app;
    app.add_window("main");
    handle_tray_icon(app, c.event);
    // Three entries are the unminimize, show and set_focus of one showing.
    EXPECT_EQ(app.log->entries().size(), c.shows ? 3u : 0u);
  }
}

// The first argument is taken as the program name and skipped, so a lone "--quit" sets nothing.
// The rest must match exactly, including case, and a plain argument such as "file" does not end
// the search.
TEST(LaunchOptions, OptionsAfterTheProgramName) {
  struct Case {
    std::vector<std::string> args;
    bool quit, autostart;
  } cases[] = {
      {{}, false, false},
      {{"velmora-sync"}, false, false},
      {{"velmora-sync", "--quit"}, true, false},
      {{"velmora-sync", "--autostart"}, false, true},
      {{"velmora-sync", "file", "--autostart", "--quit"}, true, true},
      {{"--quit"}, false, false},
      {{"velmora-sync", "--quit=now", "-quit", "--QUIT"}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto options = parse_launch_options(c.args);
    EXPECT_EQ(options.quit, c.quit);
    EXPECT_EQ(options.autostart, c.autostart);
  }
}

// A second start hands its arguments to the running program. An empty list counts as a plain start
// and shows the window, just like a program name alone.
TEST(SecondStart, QuitEndsLikeTheTrayAutostartLeavesTheWindowAndOthersShowIt) {
  struct Case {
    std::vector<std::string> args;
    Log expected;
  } cases[] = {
      {{"velmora-sync", "--quit"}, {"exit 0"}},
      {{"velmora-sync", "--autostart"}, {}},
      {{"velmora-sync"}, {"main.unminimize", "main.show", "main.set_focus"}},
      {{}, {"main.unminimize", "main.show", "main.set_focus"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    FakeAppHandle app;
    app.add_window("main");
    handle_second_start(app, c.args, "/");
    EXPECT_EQ(app.log->entries(), c.expected);
  }
}

TEST(StartAtLogin, OnlyTheMainWindowStartsHidden) {
  const auto& base = velmora_config();
  // The second value is autostart, the option that makes this a start at login.
  auto login = config_for_start(base, LaunchOptions{false, true});
  auto normal = config_for_start(base, LaunchOptions{});
  ASSERT_EQ(login.windows.size(), base.windows.size());
  for (std::size_t i = 0; i < base.windows.size(); ++i) {
    SCOPED_TRACE(base.windows[i].label);
    EXPECT_EQ(normal.windows[i].visible, base.windows[i].visible);
    // Only main is forced to hidden; the overlay keeps the visibility its configuration gives it.
    // Comparing by index also requires the windows to stay in the same order.
    EXPECT_EQ(login.windows[i].visible, base.windows[i].label == "main" ? false : base.windows[i].visible);
  }
}

// The follower remembers the last state between updates, so the steps of one case build on each
// other. In "host goes and comes" the loss is logged at the second step, not repeated at the
// third, the return is logged at the fourth, and the new loss at the fifth is logged again.
TEST(TrayHost, LogsEachLossOnceAndShowsTheWindowAtStartWithoutOne) {
  struct Step {
    // available says whether a tray host is there now; starting marks the update made during
    // start, the one time a missing host also brings up the window.
    bool available, starting;
    std::vector<std::string> lines;  // logged by this step
    bool shows;
  };
  const std::string none(kNoTrayMessage), back(kTrayBackMessage);
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"host at start", {{true, true, {}, false}, {true, false, {}, false}}},
      {"none at start", {{false, true, {none}, true}, {false, false, {}, false}}},
      {"host goes and comes",
       {{true, true, {}, false}, {false, false, {none}, false}, {false, false, {}, false}, {true, false, {back}, false},
        {false, false, {none}, false}}},
      {"host comes later", {{false, true, {none}, true}, {true, false, {back}, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAppHandle app;
    app.add_window("main");
    std::vector<std::string> lines;
    // The callback writes to lines by reference, so lines has to be declared first and outlive the
    // follower.
    TrayHostFollower follower([&](std::string_view line) { lines.emplace_back(line); });
    for (const auto& step : c.steps) {
      // Both records are emptied before each step while the follower is kept, so each comparison
      // covers one update only.
      lines.clear();
      app.log->clear();
      follower.update(app, step.available, step.starting);
      EXPECT_EQ(lines, step.lines);
      EXPECT_EQ(app.log->entries().size(), step.shows ? 3u : 0u);
    }
  }
  // The message has to say what is wrong and name the "Quit" entry, whatever else its wording
  // becomes.
  EXPECT_NE(none.find("tray is not available"), std::string::npos);
  EXPECT_NE(none.find("\"Quit\""), std::string::npos);
}

TEST(ShowMainWindow, EveryStepRunsDespiteFailuresAndAMissingWindowIsNothing) {
  FakeAppHandle app;
  show_main_window(app);
  // With no main window added yet, showing it must neither fail nor log anything.
  EXPECT_TRUE(app.log->entries().empty());
  auto main = app.add_window("main");
  main->failing = {"unminimize", "show"};
  // An unknown option in a second start counts as a plain start. The two failing steps are still
  // logged, and set_focus is tried after them.
  handle_second_start(app, {"--flag", "file"}, "/somewhere");
  EXPECT_EQ(app.log->entries(), (Log{"main.unminimize", "main.show", "main.set_focus"}));
}

TEST(WindowCommands, GrantedOperationsRunAndOthersAreRefused) {
  // The product's own list is used, so taking an operation out of the configuration makes its case
  // here fail.
  const auto& granted = velmora_config().granted_window_operations;
  struct Case {
    const char* name;
    // nlohmann::json reads a braced list of pairs that each begin with a string as an object, so
    // {{"label", "main"}} is an object with one member.
    nlohmann::json args;
    bool ok;
    // The single log entry expected, or nullptr where the command must be refused before it
    // touches a window.
    const char* logged;
  } cases[] = {
      {"window|show", {{"label", "main"}}, true, "main.show"},
      {"window|hide", {{"label", "layer_overlay"}}, true, "layer_overlay.hide"},
      {"window|unminimize", {{"label", "main"}}, true, "main.unminimize"},
      {"window|set_focus", {{"label", "main"}}, true, "main.set_focus"},
      {"window|set_position", {{"label", "main"}, {"position", {{"x", 5}, {"y", 6}}}}, true, "main.set_position 5,6"},
      {"window|set_always_on_top", {{"label", "main"}, {"value", true}}, true, "main.set_always_on_top true"},
      {"window|set_resizable", {{"label", "main"}, {"value", false}}, true, "main.set_resizable false"},
      {"window|set_maximizable", {{"label", "main"}, {"value", false}}, true, "main.set_maximizable false"},
      {"window|set_min_size", {{"label", "main"}, {"size", {{"width", 10}, {"height", 20}}}}, true,
       "main.set_min_size 10x20"},
      {"window|set_max_size", {{"label", "main"}, {"size", nullptr}}, true, "main.set_max_size none"},
      {"window|minimize", {{"label", "main"}}, false, nullptr},
      {"window|close", {{"label", "main"}}, false, nullptr},
      {"window|show", nlohmann::json::object(), false, nullptr},
      {"window|show", {{"label", "nope"}}, false, nullptr},
      {"window|set_resizable", {{"label", "main"}, {"value", "yes"}}, false, nullptr},
      {"window|set_position", {{"label", "main"}, {"position", 3}}, false, nullptr},
      {"window|show", nlohmann::json::array(), false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    FakeAppHandle app;
    app.add_window("main");
    // Both windows exist in every case, so the entry's prefix shows that the label picked the
    // right one.
    app.add_window("layer_overlay");
    auto result = run_window_command(app, c.name, c.args, granted);
    EXPECT_EQ(result.ok(), c.ok) << testing::error_of(result).value_or("");
    if (c.logged) {
      EXPECT_EQ(app.log->entries(), (Log{c.logged}));
    } else {
      EXPECT_TRUE(app.log->entries().empty());
      EXPECT_FALSE(result.error().empty());
    }
  }
  FakeAppHandle app;
  app.add_window("main");
  // The label is valid and the window exists, which leaves the missing grant as the reason the
  // error has to give.
  auto refused = run_window_command(app, "window|minimize", {{"label", "main"}}, granted);
  EXPECT_NE(refused.error().find("not allowed"), std::string::npos);
}

TEST(PageMessages, MalformedMessagesAreAnsweredWithAnErrorAndNeverReachTheHandler) {
  int calls = 0;
  CommandHandler route = [&](std::string_view name, const nlohmann::json& args) {
    ++calls;
    // Thrown on purpose, to see that an exception in a handler becomes an error answer instead of
    // leaving answer_page_message.
    if (name == "boom") throw std::runtime_error("kaput");
    return CommandResult(nlohmann::ordered_json{{"name", std::string(name)}, {"args", args}});
  };
  // Covers text that is not JSON, JSON that is not an object, and a command that is absent or not
  // a string. The last one needs its length: 14 characters, a NUL and the closing brace make 16,
  // and without the count the string would end at the NUL.
  for (std::string bad : {std::string(""), std::string("not json"), std::string("[]"), std::string("42"),
                          std::string(R"({"args":{}})"), std::string(R"({"command":7})"),
                          std::string("{\"command\":\"x\"\0}", 16)}) {
    SCOPED_TRACE(bad);
    auto answer = nlohmann::json::parse(answer_page_message(bad, route));
    EXPECT_EQ(answer["ok"], false);
    EXPECT_TRUE(answer["error"].is_string());
  }
  // Checked before the valid messages below, which do reach the handler and raise the count.
  EXPECT_EQ(calls, 0);
  auto ok = nlohmann::json::parse(answer_page_message(R"({"command":"load","args":{"a":1}})", route));
  EXPECT_EQ(ok["ok"], true);
  EXPECT_EQ(ok["value"]["args"]["a"], 1);
  auto no_args = nlohmann::json::parse(answer_page_message(R"({"command":"load"})", route));
  // A message without args still gives the handler an object, so a command can look up members
  // without first checking for null.
  EXPECT_TRUE(no_args["value"]["args"].is_object());
  auto thrown = nlohmann::json::parse(answer_page_message(R"({"command":"boom"})", route));
  EXPECT_EQ(thrown["ok"], false);
  EXPECT_NE(thrown["error"].get<std::string>().find("kaput"), std::string::npos);
}

// The group is the exact prefix "window|". "Window|show" with a capital is therefore a command
// name like any other, and a refused window operation is not passed on to the commands as a second
// try.
TEST(PageMessages, WindowGroupGoesToTheWindowsAndEverythingElseToTheCommands) {
  FakeAppHandle app;
  app.add_window("main");
  std::vector<std::string> handled;
  CommandHandler commands = [&](std::string_view name, const nlohmann::json&) -> CommandResult {
    handled.emplace_back(name);
    return nlohmann::ordered_json("handled");
  };
  struct Case {
    const char* name;
    // False gives the route an empty PageCommands: window operations still work, and everything
    // else is answered as an unknown command.
    bool with_commands;
    std::optional<std::string> error;
    const char* logged;
    const char* handled;
  } cases[] = {
      {"window|show", true, std::nullopt, "main.show", nullptr},
      {"window|minimize", true, "window|minimize not allowed: the operation is not granted to this window", nullptr,
       nullptr},
      {"window|show", false, std::nullopt, "main.show", nullptr},
      {"load_layout_from_pc", true, std::nullopt, nullptr, "load_layout_from_pc"},
      {"Window|show", true, std::nullopt, nullptr, "Window|show"},
      {"load_layout_from_pc", false, "unknown command: load_layout_from_pc", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.with_commands ? " with commands" : " without"));
    app.log->clear();
    handled.clear();
    CommandHandler route =
        route_page_commands(app, {"show"}, c.with_commands ? PageCommands{commands, nullptr} : PageCommands{}).answer;
    const CommandResult result = route(c.name, {{"label", "main"}});
    EXPECT_EQ(testing::error_of(result), c.error);
    EXPECT_EQ(app.log->entries(), c.logged ? Log{c.logged} : Log{});
    EXPECT_EQ(handled, c.handled ? std::vector<std::string>{c.handled} : std::vector<std::string>{});
  }
}

// Builds a message whose args are the given number of nested arrays. The message object itself is
// one more level, so a depth of 3 nests 4 deep.
std::string nested_args(std::size_t depth) {
  return R"({"command":"load","args":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// Arguments nested past the limit are refused before any tree is built or copied; brackets
// inside a string are text and do not count.
TEST(PageMessages, NestingPastTheLimitIsAnsweredWithAnError) {
  int calls = 0;
  CommandHandler route = [&](std::string_view, const nlohmann::json& args) {
    // Counts the calls, to show that a refused message is stopped before the handler.
    ++calls;
    return CommandResult(nlohmann::ordered_json(args.is_array()));
  };
  struct Case {
    std::string name;
    std::string message;
    bool ok;
  };
  const std::string brackets(100000, '[');
  // With the limit of 512 the first case has 511 arrays inside the message object, exactly 512
  // levels, and the second has 513. In the last case the string opens with an escaped quote; a
  // count that took it for the end of the string would see 100,000 open arrays.
  const Case cases[] = {
      {"at the limit", nested_args(kMaxJsonDepth - 1), true},
      {"one past the limit", nested_args(kMaxJsonDepth), false},
      {"70,000 deep", nested_args(70000), false},
      {"brackets inside a string", R"({"command":"load","args":[")" + brackets + R"("]})", true},
      {"escaped quote keeps the string open", R"({"command":"load","args":["\")" + brackets + R"("]})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each case, as the count is compared with one call or none.
    calls = 0;
    const auto answer = nlohmann::json::parse(answer_page_message(c.message, route));
    EXPECT_EQ(answer["ok"], c.ok);
    EXPECT_EQ(calls, c.ok ? 1 : 0);
    if (!c.ok) {
      EXPECT_EQ(answer["error"], "malformed message: arrays and objects nest deeper than 512 levels");
    }
  }
}

TEST(PageMessages, AnswerKeepsMemberOrderOfTheValue) {
  CommandHandler route = [](std::string_view, const nlohmann::json&) {
    // ordered_json keeps members as they were added, while nlohmann::json sorts them by key.
    nlohmann::ordered_json v;
    v["name"] = "a";
    v["path"] = "b";
    return CommandResult(v);
  };
  // Compared as text, because parsing the answer into a plain json would lose the order.
  EXPECT_EQ(answer_page_message(R"({"command":"x"})", route), R"({"ok":true,"value":{"name":"a","path":"b"}})");
}

TEST(EventScript, QuotesTheEventNameAndPayloadAsJson) {
  // The script tests for the function first, so it does nothing on a page that has not defined it.
  EXPECT_EQ(event_script("layer-changed", 3),
            "window.__velmoraShellDeliver && window.__velmoraShellDeliver(\"layer-changed\", 3);");
  auto script = event_script("x\");alert(1);//", "</script>");
  // The quote in the name has to come out escaped; unescaped it would end the string literal, and
  // the rest of the name would run as script.
  EXPECT_NE(script.find(R"("x\");alert(1);//")"), std::string::npos);
}

// Values are found by their type alone, so two of the same type could not be told apart. The
// refused second one leaves the first in place, and a type that was not added gives a null
// pointer.
TEST(ManagedStateTest, OneValuePerTypeAndASecondIsRefused) {
  ManagedState state;
  auto first = std::make_shared<int>(1);
  EXPECT_EQ(testing::error_of(state.manage(first)), std::nullopt);
  EXPECT_NE(testing::error_of(state.manage(std::make_shared<int>(2))), std::nullopt);
  EXPECT_EQ(state.get<int>(), first);
  EXPECT_EQ(state.get<double>(), nullptr);
}

TEST(Configuration, DeclaresBothWindowsAsTheProductNeedsThem) {
  const auto& config = velmora_config();
  EXPECT_EQ(config.product_name, "Velmora Sync");
  EXPECT_EQ(config.version, "1.2.0");
  ASSERT_EQ(config.windows.size(), 2u);
  // The windows are taken by position here: main first, then the overlay.
  const auto& main = config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Velmora Sync");
  // The setup step pins the minimum and maximum to this same 1100x630, so the three have to change
  // together.
  EXPECT_EQ(main.width, 1100);
  EXPECT_EQ(main.height, 630);
  EXPECT_TRUE(main.visible && main.centered && main.decorations && !main.resizable && !main.skip_taskbar);
  const auto& overlay = config.windows[1];
  EXPECT_EQ(overlay.label, "layer_overlay");
  EXPECT_EQ(overlay.page, "overlay.html");
  // The overlay's placement counts on this size: 220 + 12 and 76 + 12 are its offsets of 232 and
  // 88 from the corner.
  EXPECT_EQ(overlay.width, 220);
  EXPECT_EQ(overlay.height, 76);
  EXPECT_TRUE(!overlay.visible && !overlay.decorations && overlay.transparent && overlay.always_on_top &&
              overlay.skip_taskbar && !overlay.focused);
  ASSERT_TRUE(config.default_window_icon);
  EXPECT_EQ(config.default_window_icon->width, 32u);
  // The same ten operations that succeed in the window command cases; granting another one means
  // changing this count too.
  EXPECT_EQ(config.granted_window_operations.size(), 10u);
}

}  // namespace
}  // namespace velmora
