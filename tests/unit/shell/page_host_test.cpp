#include "shell/page_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "commands/commands.h"
#include "fake_app_handle.h"
#include "shell/bridge.h"
#include "shell/device_link.h"
#include "ui/embedded_pages.h"

namespace velmora {
namespace {

constexpr std::string_view kOrigin = "velmora://app/";

// The test's own thread plays the UI thread: tasks posted from elsewhere wait in a queue
// until the test runs them, as a main loop would at its next turn.
class FakeUiThread {
 public:
  PageHostBackend backend() {
    PageHostBackend backend;
    backend.run_on_ui_thread = [this](std::function<void()> task) {
      if (std::this_thread::get_id() == id_) {
        task();
        return;
      }
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      posted_.notify_all();
    };
    backend.run_script = [this](const std::string& script) {
      scripts_on_ui_thread.push_back(std::this_thread::get_id() == id_);
      scripts.push_back(script);
    };
    return backend;
  }

  // Runs posted tasks until `done` holds; a generous limit keeps a broken host from hanging
  // the test run, it is no measure of speed.
  bool run_until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        if (!posted_.wait_until(lock, limit, [this] { return !tasks_.empty(); })) return false;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
    return true;
  }

  bool is_ui_thread() const { return std::this_thread::get_id() == id_; }

  std::vector<std::string> scripts;
  std::vector<bool> scripts_on_ui_thread;

 private:
  const std::thread::id id_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
};

// Holds the blocking commands back until the test lets them go, so that the order of the
// answers is not an accident of timing.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

class NoticeKeyboard : public Keyboard {
 public:
  std::uint16_t character_key_code(char) override { return 0; }
  std::string input_notice() override { return "Typing cannot reach other windows."; }

 protected:
  Press character_down(char32_t) override { return {}; }
  Press key_down(const ComboKey&) override { return {}; }
  void up(const Press&) override {}
};

class NoWindowsShell : public AppShell {
 public:
  std::string run(const AppConfig&) override { return {}; }
};

std::string answer_text(nlohmann::ordered_json value) {
  return nlohmann::ordered_json{{"ok", true}, {"value", std::move(value)}}.dump();
}

TEST(PageHost, ServesTheEmbeddedPagesOfItsOriginOnly) {
  FakeUiThread ui;
  PageHost host(std::string(kOrigin), {}, ui.backend());
  const struct {
    const char* uri;
    const char* file;  // nullptr: not found
    const char* content_type;
  } cases[] = {
      {"velmora://app/", "index.html", "text/html; charset=utf-8"},
      {"velmora://app/index.html", "index.html", "text/html; charset=utf-8"},
      {"velmora://app/index.html?layer=2#grid", "index.html", "text/html; charset=utf-8"},
      {"velmora://app/?x=1", "index.html", "text/html; charset=utf-8"},
      {"velmora://app/overlay.html", "overlay.html", "text/html; charset=utf-8"},
      {"velmora://app/index.css", "index.css", "text/css; charset=utf-8"},
      {"velmora://app/backend.js", "backend.js", "text/javascript; charset=utf-8"},
      {"velmora://app/no_such_page.js", nullptr, nullptr},
      {"velmora://app/../index.html", nullptr, nullptr},
      {"velmora://app/INDEX.HTML", nullptr, nullptr},
      {"velmora://app", nullptr, nullptr},
      {"velmora://other/index.html", nullptr, nullptr},
      {"https://example.com/index.html", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const std::optional<ServedPage> served = host.serve(c.uri);
    ASSERT_EQ(served.has_value(), c.file != nullptr);
    if (!served) continue;
    EXPECT_EQ(served->bytes, find_embedded_page(c.file).value());
    EXPECT_EQ(served->content_type, c.content_type);
    EXPECT_EQ(served->mime_type, mime_type_for(c.file));
  }
}

TEST(PageHost, AllowsNavigationWithinItsOriginOnly) {
  FakeUiThread ui;
  PageHost host(std::string(kOrigin), {}, ui.backend());
  EXPECT_EQ(host.page_uri("overlay.html"), "velmora://app/overlay.html");
  const struct {
    const char* uri;
    bool allowed;
  } cases[] = {
      {"velmora://app/index.html", true},
      {"velmora://app/", true},
      {"velmora://app/missing.html", true},
      {"velmora://app", false},
      {"velmora://app.example.com/", false},
      {"velmora://other/index.html", false},
      {"https://example.com/", false},
      {"about:blank", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(host.is_navigation_allowed(c.uri), c.allowed);
  }
}

// The rules the program declares (the seven commands, the window group, the keyboard's
// notice), each message answered on the thread its command needs: a poll or a window
// operation at once on the window's thread, anything that may read the disk on the worker.
TEST(PageHost, AnswersEachMessageOnTheThreadItsCommandNeeds) {
  NoWindowsShell shell;
  NoticeKeyboard keyboard;
  testing::FakeAppHandle app;
  app.add_window("main");
  PageCommands program = route_page_commands(app, {"hide"}, make_page_commands(shell, keyboard));
  std::string answered_on;
  FakeUiThread ui;
  PageCommands recorded{[&](std::string_view name, const nlohmann::json& args) -> CommandResult {
                          answered_on = ui.is_ui_thread() ? "ui" : "worker";
                          // The window group is answered for real: it touches only the fakes.
                          if (name.starts_with(kWindowCommandPrefix)) return program.answer(name, args);
                          return nlohmann::ordered_json(std::string(name));
                        },
                        program.wait};
  PageHost host(std::string(kOrigin), recorded, ui.backend());
  const struct {
    std::string message;
    const char* answered_on;  // nullptr: malformed, answered at once without a command
  } cases[] = {
      {R"({"command":"load_layout_from_pc"})", "worker"},
      {R"({"command":"save_layout_to_pc","args":{"jsonData":"{}"}})", "worker"},
      {R"({"command":"list_installed_apps"})", "worker"},
      {R"({"command":"get_app_icon","args":{"path":"/x"}})", "worker"},
      {R"({"command":"get_app_icons","args":{"paths":[]}})", "worker"},
      {R"({"command":"launch_app","args":{"appPath":"/x"}})", "worker"},
      {R"({"command":"no_such_command"})", "worker"},
      {R"({"command":"GET_DEVICE_STATUS"})", "worker"},
      {R"({"command":"get_device_status"})", "ui"},
      {R"({"command":"get_input_notice","args":{}})", "ui"},
      {R"({"command":"window|hide","args":{"label":"main"}})", "ui"},
      {R"({"command":"window|minimize","args":{"label":"main"}})", "ui"},
      {R"({"command":7})", nullptr},
      {"not json", nullptr},
      {"[]", nullptr},
      {std::string(R"({"command":"list_installed_apps"})") + '\0', nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    answered_on.clear();
    std::optional<std::string> reply;
    bool reply_on_ui_thread = false;
    host.take_message(c.message, [&](const std::string& answer) {
      reply = answer;
      reply_on_ui_thread = ui.is_ui_thread();
    });
    const bool at_once = reply.has_value();
    ASSERT_TRUE(ui.run_until([&] { return reply.has_value(); }));
    EXPECT_TRUE(reply_on_ui_thread);
    if (!c.answered_on) {
      EXPECT_TRUE(at_once);
      EXPECT_EQ(answered_on, "");
      EXPECT_EQ(nlohmann::json::parse(*reply)["ok"], false);
      continue;
    }
    EXPECT_EQ(answered_on, c.answered_on);
    EXPECT_EQ(at_once, answered_on == "ui");
  }
  EXPECT_EQ(app.log->entries(), std::vector<std::string>{"main.hide"});
}

// A save must never be overtaken by the load after it, however long the save takes; what is
// answered from memory meanwhile does not wait behind them.
TEST(PageHost, RepliesToQueuedCommandsInTheOrderTheMessagesCame) {
  FakeUiThread ui;
  Gate gate;
  PageCommands commands{[&](std::string_view name, const nlohmann::json& args) -> CommandResult {
                          if (name == "save_layout_to_pc") gate.wait();
                          return nlohmann::ordered_json(std::string(name) + " " + args.dump());
                        },
                        command_wait};
  PageHost host(std::string(kOrigin), commands, ui.backend());
  std::vector<std::string> replies;
  auto record = [&](const std::string& answer) { replies.push_back(answer); };
  host.take_message(R"({"command":"save_layout_to_pc","args":{"n":1}})", record);
  host.take_message(R"({"command":"load_layout_from_pc"})", record);
  host.take_message(R"({"command":"get_app_icons","args":{"n":2}})", record);
  host.take_message(R"({"command":"get_device_status"})", record);
  host.take_message(R"({"command":"save_layout_to_pc","args":{"n":3}})", record);
  host.take_message(R"({"command":"list_installed_apps"})", record);
  EXPECT_EQ(replies, std::vector<std::string>{answer_text("get_device_status {}")});
  gate.open();
  ASSERT_TRUE(ui.run_until([&] { return replies.size() == 6; }));
  EXPECT_EQ(replies, (std::vector<std::string>{
                         answer_text("get_device_status {}"),
                         answer_text(R"(save_layout_to_pc {"n":1})"),
                         answer_text("load_layout_from_pc {}"),
                         answer_text(R"(get_app_icons {"n":2})"),
                         answer_text(R"(save_layout_to_pc {"n":3})"),
                         answer_text("list_installed_apps {}"),
                     }));
}

// A reply owed to a page that has gone is dropped, and let go of on the UI thread: a web
// view's reply object must never be released on the worker.
TEST(PageHost, DropsTheReplyOwedToAPageThatWentAway) {
  FakeUiThread ui;
  Gate gate;
  PageCommands commands{[&](std::string_view name, const nlohmann::json&) -> CommandResult {
                          gate.wait();
                          return nlohmann::ordered_json(std::string(name));
                        },
                        command_wait};
  PageHost host(std::string(kOrigin), commands, ui.backend());
  struct ReleasedOn {
    ReleasedOn(FakeUiThread& ui, std::vector<bool>& released_on_ui) : ui(ui), released_on_ui(released_on_ui) {}
    ~ReleasedOn() { released_on_ui.push_back(ui.is_ui_thread()); }
    FakeUiThread& ui;
    std::vector<bool>& released_on_ui;
  };
  std::vector<bool> released_on_ui;
  std::vector<std::string> replies;
  auto reply_holding = [&](std::string who) {
    auto held = std::make_shared<ReleasedOn>(ui, released_on_ui);
    return [held, who, &replies](const std::string& answer) { replies.push_back(who + " " + answer); };
  };
  auto gone = std::make_shared<const LoadedPage>();
  auto staying = std::make_shared<const LoadedPage>();
  host.take_message(R"({"command":"load_layout_from_pc"})", reply_holding("gone"), gone);
  host.take_message(R"({"command":"list_installed_apps"})", reply_holding("staying"), staying);
  host.take_message(R"({"command":"get_app_icons"})", reply_holding("untied"));
  gone.reset();
  gate.open();
  ASSERT_TRUE(ui.run_until([&] { return released_on_ui.size() == 3; }));
  EXPECT_EQ(replies, (std::vector<std::string>{"staying " + answer_text("list_installed_apps"),
                                               "untied " + answer_text("get_app_icons")}));
  EXPECT_EQ(released_on_ui, (std::vector<bool>{true, true, true}));
}

TEST(PageHost, EmitsAnEventAsScriptOnTheUiThreadFromAnyThread) {
  FakeUiThread ui;
  PageHost host(std::string(kOrigin), {}, ui.backend());
  host.emit("hardware-layer-changed", 2);
  std::thread([&] { host.emit("layer-changed", 3); }).join();
  ASSERT_TRUE(ui.run_until([&] { return ui.scripts.size() == 2; }));
  EXPECT_EQ(ui.scripts, (std::vector<std::string>{event_script("hardware-layer-changed", 2),
                                                   event_script("layer-changed", 3)}));
  EXPECT_EQ(ui.scripts_on_ui_thread, (std::vector<bool>{true, true}));
}

// A host that goes while commands are still queued finishes the one under way and drops the
// rest, instead of hanging or answering after it has gone.
TEST(PageHost, EndsWithCommandsStillQueued) {
  FakeUiThread ui;
  Gate gate;
  std::atomic<int> answered = 0;
  std::vector<std::string> replies;
  std::thread opener;
  {
    PageCommands commands{[&](std::string_view, const nlohmann::json&) -> CommandResult {
                            gate.wait();
                            ++answered;
                            return nlohmann::ordered_json(nullptr);
                          },
                          nullptr};
    PageHost host(std::string(kOrigin), commands, ui.backend());
    for (int i = 0; i < 3; ++i) {
      host.take_message(R"({"command":"load_layout_from_pc"})", [&](const std::string& a) { replies.push_back(a); });
    }
    // The host's end waits for the answer under way, which waits for the gate.
    opener = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      gate.open();
    });
  }
  opener.join();
  EXPECT_LE(answered.load(), 1);
  ASSERT_TRUE(ui.run_until([&] { return replies.size() == static_cast<std::size_t>(answered.load()); }));
}

}  // namespace
}  // namespace velmora
