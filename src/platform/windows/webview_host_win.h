#pragma once
// The WebView2 host of the two windows: one environment (one browser process) for both, an
// explicit user data folder, the embedded pages served on one fixed origin, every other
// navigation cancelled, and the page bridge over web messages. All of it lives on the UI
// thread; the SDK's callbacks come back there.
//
// Without the WebView2 Runtime the program runs on: the overlay stays off, and each request
// to show the configuration window checks for the runtime again and, while it is missing,
// tells the user (the log says it once per run).
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <wrl/client.h>
#include <nlohmann/json.hpp>

#include "platform/windows/shell_window_win.h"
#include "platform/windows/webview_loader_win.h"
#include "shell/page_host.h"

namespace velmora::win {

// The pages' origin. A name under .invalid never resolves, so a request the host does not
// answer fails instead of reaching a network. Local storage lives by it: it never changes.
inline constexpr std::string_view kPageOrigin = "https://app.velmora.invalid/";

struct WebHostServices {
  // The runtime's two entry points; an error text when the loader cannot be used.
  std::function<std::variant<WebViewLoader, std::string>()> load_loader;
  // The native message that the runtime is missing (once per request).
  std::function<void()> tell_runtime_missing;
  std::function<void(std::string_view line)> log;
  // The folder of the pages' local storage and the browser's cache; it never moves.
  std::wstring user_data_folder;
  // Runs the task on the UI thread after the delay, from the message loop (never nested).
  std::function<void(std::chrono::milliseconds delay, std::function<void()> task)> later;
  // Told of every change of the host's state (optional).
  std::function<void(int state)> state_changed;
};

class WebHost {
 public:
  enum class State { Idle, NoRuntime, Starting, Ready, Failed };
  // Attempts at making a window's controller before the host gives up until the next Show.
  static constexpr int kControllerAttempts = 3;
  static constexpr std::chrono::milliseconds kControllerRetryDelay{500};

  // `pages` serves, allows navigations and answers messages; it outlives the host.
  WebHost(WebHostServices services, PageHost& pages);
  ~WebHost();
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  // A window and the page it shows; before start().
  void add_window(std::shared_ptr<NativeWindow> window, std::string page);
  // Looks for the runtime and, when it is there, makes the environment and the controllers.
  void start();

  // Whether the window may show now. The configuration window asked while there is no
  // content starts another look for the runtime (and is shown once its page is there).
  bool may_show(const std::string& label);
  void resized(const std::string& label, RECT client);
  void activated(const std::string& label);
  // Runs the script (an event's delivery) in every page; a page that has not said it is
  // ready gets it once it has.
  void run_script(const std::string& script);

  State state() const { return state_; }

 private:
  struct Page;
  void set_state(State state);
  void look_for_runtime(bool asked_by_user);
  void create_environment();
  void environment_created(HRESULT result, ICoreWebView2Environment* environment);
  void create_controller(Page& page);
  void controller_created(Page& page, HRESULT result, ICoreWebView2Controller* controller);
  void configure(Page& page);
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  void process_failed(Page& page, COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  void on_message(Page& page, ICoreWebView2WebMessageReceivedEventArgs* args);
  void post(Page& page, const std::string& json);
  void check_ready();
  Page* page_of(const std::string& label);

  WebHostServices services_;
  PageHost& pages_host_;
  std::optional<WebViewLoader> loader_;
  State state_ = State::Idle;
  bool logged_missing_ = false;
  bool show_main_when_ready_ = false;
  Microsoft::WRL::ComPtr<ICoreWebView2Environment> environment_;
  std::vector<std::unique_ptr<Page>> pages_;
  // Lets callbacks that outlive the host find that it is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmora::win
