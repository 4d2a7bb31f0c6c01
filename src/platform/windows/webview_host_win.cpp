/*
 * Brings up one WebView2 environment, makes a controller for each added window, and passes events
 * and messages between the pages and the backend. Control runs from look_for_runtime through
 * create_environment and create_controller to configure, with check_ready closing the chain once
 * no window lacks a controller. The steps finish in SDK callbacks, so state_,
 * show_main_when_ready_ and each Page's flags carry the progress between them. A Show that comes
 * too early is remembered and carried out by check_ready. Failures end in NoRuntime, Failed or
 * Idle, from which may_show starts the chain again. Windows must be added before start().
 */
#include "platform/windows/webview_host_win.h"

#include <shlwapi.h>

#include <deque>

#include "platform/windows/webview_handler_win.h"
#include "platform/windows/webview_notice_win.h"
#include "platform/windows/wide_text.h"
#include "windowing/app_handle.h"

namespace velmora::win {

using Microsoft::WRL::ComPtr;

namespace {

// Events kept for a page that is not ready yet; past this the oldest go (a page that never
// says it is ready must not hold the program's memory).
constexpr std::size_t kQueuedEventLimit = 256;

// Takes over a string the SDK allocated: the text is copied out and the buffer freed, so the
// caller must not use the pointer again. Null gives an empty string, and CoTaskMemFree accepts
// null.
std::string taken(LPWSTR text) {
  std::string out = text ? narrow(text) : std::string();
  CoTaskMemFree(text);
  return out;
}

std::string hresult_text(HRESULT result) {
  return error_description(static_cast<DWORD>(result));
}

}  // namespace

// What the host keeps for one window. Callbacks hold plain pointers to it, which stay good while
// pages_ grows because the vector owns each Page through a unique_ptr and no entry is removed
// before the host goes. The controller and the web view are null until controller_created
// succeeds, and again after the browser process ends.
struct WebHost::Page {
  std::shared_ptr<NativeWindow> window;
  std::string path;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> webview;
  // Counts tries since the last reset to 0, which environment_created and may_show do;
  // create_controller adds one before each try.
  int attempts = 0;
  // True from the request for a controller until its result, so that a retry and a new Show do not
  // both ask for one.
  bool creating = false;
  // The page said it has its listeners: events go straight to it.
  bool ready = false;
  // One per document: a reply owed to a page that navigated away is dropped with it.
  std::shared_ptr<const LoadedPage> document = std::make_shared<LoadedPage>();
  // Scripts in order of arrival, waiting for the page's ready message; run_script drops the oldest
  // past the limit.
  std::deque<std::string> queued;
};

WebHost::WebHost(WebHostServices services, PageHost& pages) : services_(std::move(services)), pages_host_(pages) {}

WebHost::~WebHost() {
  *alive_ = false;
  // A controller exists only for pages whose creation succeeded, so the others are skipped.
  for (auto& page : pages_) {
    if (page->controller) page->controller->Close();
  }
}

void WebHost::add_window(std::shared_ptr<NativeWindow> window, std::string page) {
  auto entry = std::make_unique<Page>();
  entry->window = std::move(window);
  entry->path = std::move(page);
  pages_.push_back(std::move(entry));
}

// Null for a label no added window has; callers must check.
WebHost::Page* WebHost::page_of(const std::string& label) {
  for (auto& page : pages_) {
    if (page->window->label() == label) return page.get();
  }
  return nullptr;
}

// Passing false keeps a missing runtime at startup to the log, with no message to the user.
void WebHost::start() { look_for_runtime(false); }

// The member changes before the callback runs, so a listener that reads state() sees the new
// value. The callback also runs when the same state is set again.
void WebHost::set_state(State state) {
  state_ = state;
  if (services_.state_changed) services_.state_changed(static_cast<int>(state));
}

// The loader is kept once it loads, so later calls only ask it again for a runtime; a failed load
// is tried anew on each call. After the first miss logged_missing_ silences both log lines, while
// the message to the user depends on asked_by_user alone.
void WebHost::look_for_runtime(bool asked_by_user) {
  if (!loader_) {
    auto loaded = services_.load_loader();
    if (auto* loader = std::get_if<WebViewLoader>(&loaded)) {
      loader_ = *loader;
    } else if (!logged_missing_) {
      services_.log("WARNING: " + std::get<std::string>(loaded));
    }
  }
  const bool present = loader_ && std::holds_alternative<std::wstring>(available_runtime(*loader_));
  if (!present) {
    set_state(State::NoRuntime);
    if (!logged_missing_) {
      logged_missing_ = true;
      services_.log(kRuntimeMissingLog);
    }
    if (asked_by_user) services_.tell_runtime_missing();
    return;
  }
  create_environment();
}

// Needs loader_ to be set, which look_for_runtime has checked. The result arrives later in the
// handler; if the call itself fails, environment_created is run directly, so both kinds of failure
// are treated alike. The handler holds a weak pointer to alive_ and does nothing once the host is
// destroyed.
void WebHost::create_environment() {
  set_state(State::Starting);
  std::weak_ptr<bool> alive = alive_;
  auto done = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [this, alive](HRESULT result, ICoreWebView2Environment* environment) {
        if (alive.expired()) return S_OK;
        environment_created(result, environment);
        return S_OK;
      });
  const HRESULT started =
      loader_->create_environment(nullptr, services_.user_data_folder.c_str(), nullptr, done.Get());
  if (FAILED(started)) environment_created(started, nullptr);
}

void WebHost::environment_created(HRESULT result, ICoreWebView2Environment* environment) {
  if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
    // The runtime went between the look and the start.
    set_state(State::NoRuntime);
    // The message is shown only if a Show is waiting. That wish is then dropped, since the next
    // Show from NoRuntime looks for the runtime afresh and records its own.
    if (show_main_when_ready_) services_.tell_runtime_missing();
    show_main_when_ready_ = false;
    return;
  }
  if (FAILED(result) || environment == nullptr) {
    set_state(State::Failed);
    services_.log("ERROR: The web view environment could not be created: " + hresult_text(result));
    return;
  }
  // The callback only lends the pointer; the ComPtr takes a reference of its own, and it must be
  // set before create_controller uses it.
  environment_ = environment;
  for (auto& page : pages_) {
    page->attempts = 0;
    create_controller(*page);
  }
}

// Needs environment_ to be set. The flag and the count change before the SDK is called, because a
// call that fails at once goes straight into controller_created, which reads the count and clears
// the flag.
void WebHost::create_controller(Page& page) {
  page.creating = true;
  ++page.attempts;
  std::weak_ptr<bool> alive = alive_;
  Page* target = &page;
  auto done = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [this, alive, target](HRESULT result, ICoreWebView2Controller* controller) {
        if (alive.expired()) return S_OK;
        controller_created(*target, result, controller);
        return S_OK;
      });
  const HRESULT started = environment_->CreateCoreWebView2Controller(page.window->handle(), done.Get());
  if (FAILED(started)) controller_created(page, started, nullptr);
}

// Ends one attempt, good or bad. With three attempts allowed, failures at counts 1 and 2 each plan
// another try after 500 ms, and a failure at 3 sets Failed. Windows that already have a controller
// may still show then, as may_show looks at the controller before the state.
void WebHost::controller_created(Page& page, HRESULT result, ICoreWebView2Controller* controller) {
  page.creating = false;
  if (FAILED(result) || controller == nullptr) {
    const std::string label = page.window->label();
    if (page.attempts < kControllerAttempts) {
      services_.log("WARNING: The web view of the window " + label + " could not be made (" + hresult_text(result) +
                    "); trying again.");
      std::weak_ptr<bool> alive = alive_;
      Page* target = &page;
      // From the loop, later: never a nested attempt inside the SDK's own callback.
      services_.later(kControllerRetryDelay, [this, alive, target] {
        // Things may have changed during the delay: the browser may have ended and taken
        // environment_ with it, or a new Show may have begun or finished its own attempt. In those
        // cases this retry does nothing.
        if (!alive.expired() && environment_ && !target->controller && !target->creating) create_controller(*target);
      });
      return;
    }
    services_.log("ERROR: The web view of the window " + label + " could not be made after " +
                  std::to_string(page.attempts) + " attempts: " + hresult_text(result));
    set_state(State::Failed);
    return;
  }
  page.controller = controller;
  if (FAILED(controller->get_CoreWebView2(&page.webview)) || !page.webview) {
    page.controller.Reset();
    set_state(State::Failed);
    services_.log("ERROR: The web view of the window " + page.window->label() + " has no browser.");
    return;
  }
  // configure starts the navigation before check_ready can show the main window.
  configure(page);
  check_ready();
}

// Settings and handlers come first and Navigate last, so that the first document is already
// served, checked and listened to by this host.
void WebHost::configure(Page& page) {
  ICoreWebView2* webview = page.webview.Get();
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(webview->get_Settings(&settings)) && settings) {
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
    // Later settings live in newer interfaces that an older runtime may not have. Each is queried
    // on its own, and one that is absent is skipped without losing the rest.
    ComPtr<ICoreWebView2Settings3> keys;
    if (SUCCEEDED(settings.As(&keys))) keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    ComPtr<ICoreWebView2Settings4> fill;
    if (SUCCEEDED(settings.As(&fill))) {
      fill->put_IsPasswordAutosaveEnabled(FALSE);
      fill->put_IsGeneralAutofillEnabled(FALSE);
    }
    ComPtr<ICoreWebView2Settings5> pinch;
    if (SUCCEEDED(settings.As(&pinch))) pinch->put_IsPinchZoomEnabled(FALSE);
    ComPtr<ICoreWebView2Settings6> swipe;
    if (SUCCEEDED(settings.As(&swipe))) swipe->put_IsSwipeNavigationEnabled(FALSE);
  }

  std::weak_ptr<bool> alive = alive_;
  Page* target = &page;
  // One token is reused for every registration, since no handler is removed through it.
  EventRegistrationToken token{};
  const std::wstring filter = widen(pages_host_.origin()) + L"*";
  // WebResourceRequested is raised only for addresses that match a filter; without this one serve
  // would never be called.
  webview->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  webview->add_WebResourceRequested(
      make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
          [this, alive](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            if (!alive.expired()) serve(args);
            return S_OK;
          })
          .Get(),
      &token);
  webview->add_NavigationStarting(
      make_handler<ICoreWebView2NavigationStartingEventHandler>(
          [this, alive, target](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            if (alive.expired()) return S_OK;
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            if (!pages_host_.is_navigation_allowed(taken(uri))) {
              args->put_Cancel(TRUE);
            } else {
              // A new document: it says again when it is ready, and old replies are not its own.
              target->ready = false;
              target->document = std::make_shared<LoadedPage>();
            }
            return S_OK;
          })
          .Get(),
      &token);
  // Navigations inside frames get the same check, but leave ready and document alone because the
  // page around the frame stays.
  webview->add_FrameNavigationStarting(
      make_handler<ICoreWebView2NavigationStartingEventHandler>(
          [this, alive](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            if (alive.expired() || !pages_host_.is_navigation_allowed(taken(uri))) args->put_Cancel(TRUE);
            return S_OK;
          })
          .Get(),
      &token);
  webview->add_NewWindowRequested(
      make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            // Handled without a new web view: no window opens.
            args->put_Handled(TRUE);
            return S_OK;
          })
          .Get(),
      &token);
  webview->add_PermissionRequested(
      make_handler<ICoreWebView2PermissionRequestedEventHandler>(
          [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
            // Left at its default, the state would let the runtime ask the user.
            args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
            return S_OK;
          })
          .Get(),
      &token);
  ComPtr<ICoreWebView2_4> downloads;
  if (SUCCEEDED(page.webview.As(&downloads))) {
    downloads->add_DownloadStarting(
        make_handler<ICoreWebView2DownloadStartingEventHandler>(
            [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
              args->put_Cancel(TRUE);
              return S_OK;
            })
            .Get(),
        &token);
  }
  webview->add_ProcessFailed(
      make_handler<ICoreWebView2ProcessFailedEventHandler>(
          [this, alive, target](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            // The kind is read here because the event's arguments belong to this callback; the
            // later task gets only the copied value.
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            if (alive.expired() || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
            // Never from inside the runtime's own callback: the host closes what called it.
            services_.later(std::chrono::milliseconds(0), [this, alive, target, kind] {
              if (!alive.expired()) process_failed(*target, kind);
            });
            return S_OK;
          })
          .Get(),
      &token);
  webview->add_WebMessageReceived(
      make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
          [this, alive, target](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            if (!alive.expired()) on_message(*target, args);
            return S_OK;
          })
          .Get(),
      &token);

  if (page.window->is_overlay()) {
    // Clear where the page is clear; the runtime takes an alpha of 0 or 255 only.
    ComPtr<ICoreWebView2Controller2> colours;
    if (SUCCEEDED(page.controller.As(&colours))) colours->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
  }
  // Calls to resized() before the controller existed were ignored, so the current size is taken
  // from the window itself.
  RECT client{};
  GetClientRect(page.window->handle(), &client);
  page.controller->put_Bounds(client);
  // The controller stays visible; the window is what shows and hides (a controller turning
  // visible makes the runtime activate its window, which the overlay must never be).
  page.controller->put_IsVisible(TRUE);
  const std::wstring address = widen(pages_host_.page_uri(page.path));
  webview->Navigate(address.c_str());
}

// Tells the loss of a page's process from the loss of the whole browser; other kinds change
// nothing.
void WebHost::process_failed(Page& page, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
    // The page's own process: the same web view loads it afresh.
    services_.log("WARNING: The page of the window " + page.window->label() + " stopped; it is loaded again.");
    // With ready cleared, run_script queues again until the reloaded page reports in. Scripts
    // already queued are kept for it.
    page.ready = false;
    page.document = std::make_shared<LoadedPage>();
    if (page.webview) page.webview->Reload();
    return;
  }
  // More than one web view can report the same browser exit. The first report resets environment_,
  // so a repeat that follows it stops here.
  if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED || !environment_) return;
  // The browser is gone and every web view with it: the windows hide, and the next Show
  // starts a new browser, as it does after a missing runtime.
  services_.log("WARNING: The web view's browser process ended; the windows come back at the next Show.");
  for (auto& each : pages_) {
    (void)each->window->hide();
    if (each->controller) each->controller->Close();
    each->controller.Reset();
    each->webview.Reset();
    each->ready = false;
    each->queued.clear();
    each->document = std::make_shared<LoadedPage>();
  }
  environment_.Reset();
  // From Idle the next Show of the main window goes through look_for_runtime, and
  // environment_created then makes all controllers anew.
  set_state(State::Idle);
}

// Answers one request from the page host: the bytes with their content type, or a 404 when it has
// none for that address.
void WebHost::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(&request)) || !request) return;
  LPWSTR uri = nullptr;
  request->get_Uri(&uri);
  const std::optional<ServedPage> served = pages_host_.serve(taken(uri));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (!served) {
    // The runtime needs a reason phrase even for a refusal.
    environment_->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", &response);
  } else {
    ComPtr<IStream> stream;
    // SHCreateMemStream copies the bytes, so the stream does not depend on served. It returns a
    // reference already owned by the caller, hence Attach, which adds none.
    stream.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(served->bytes.data()),
                                    static_cast<UINT>(served->bytes.size())));
    const std::wstring headers = L"Content-Type: " + widen(served->content_type) + L"\r\nCache-Control: " +
                                 widen(PageHost::kCacheControl);
    environment_->CreateWebResourceResponse(stream.Get(), 200, L"OK", headers.c_str(), &response);
  }
  if (response) args->put_Response(response.Get());
}

void WebHost::on_message(Page& page, ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr;
  args->get_Source(&source);
  // Only the program's own pages speak to the backend.
  if (!pages_host_.is_navigation_allowed(taken(source))) return;
  LPWSTR raw = nullptr;
  if (FAILED(args->get_WebMessageAsJson(&raw))) return;
  // Parsing without exceptions turns bad JSON into a discarded value, which is not an object and
  // so is dropped on the next line.
  const nlohmann::json message = nlohmann::json::parse(taken(raw), nullptr, false);
  if (!message.is_object()) return;
  if (message.value("ready", false) == true) {
    page.ready = true;
    std::deque<std::string> queued;
    // The queue is emptied by the swap and then sent in its original order; scripts that come
    // afterwards see ready set and skip the queue.
    queued.swap(page.queued);
    for (const auto& script : queued) page.webview->ExecuteScript(widen(script).c_str(), nullptr);
    return;
  }
  // postMessage has no reply of its own: the page's id goes back beside the answer.
  const auto id = message.find("id");
  // Without an integer id no answer could be matched to its call, so such a message is dropped
  // unanswered.
  if (id == message.end() || !id->is_number_integer()) return;
  // Only command and args are passed on; a missing command becomes null and missing args stay
  // absent.
  nlohmann::json call = nlohmann::json::object();
  call["command"] = message.contains("command") ? message["command"] : nlohmann::json();
  if (message.contains("args")) call["args"] = message["args"];
  std::weak_ptr<bool> alive = alive_;
  Page* target = &page;
  // For id 7 and the answer ok, the page receives {"id":7,"answer":"ok"}. The answer is always
  // sent as a JSON string, so one that is itself JSON arrives escaped and the page has to parse it
  // a second time.
  const std::string head = "{\"id\":" + id->dump() + ",\"answer\":";
  pages_host_.take_message(
      call.dump(),
      [this, alive, target, head](const std::string& answer) {
        if (alive.expired()) return;
        nlohmann::json text = answer;
        post(*target, head + text.dump() + "}");
      },
      page.document);
}

void WebHost::post(Page& page, const std::string& json) {
  // An answer may come after the browser ended and the web view was released; it is then dropped.
  if (!page.webview) return;
  page.webview->PostWebMessageAsJson(widen(json).c_str());
}

void WebHost::run_script(const std::string& script) {
  for (auto& page : pages_) {
    // Without a web view the script is lost to this page, not queued.
    if (!page->webview) continue;
    if (page->ready) {
      page->webview->ExecuteScript(widen(script).c_str(), nullptr);
      continue;
    }
    // Added first and trimmed after: the 257th script pushes out the first, leaving 256.
    page->queued.push_back(script);
    if (page->queued.size() > kQueuedEventLimit) page->queued.pop_front();
  }
}

// Runs after each controller success. With two windows the first success returns early at the one
// still missing, and the second sets Ready.
void WebHost::check_ready() {
  for (auto& page : pages_) {
    if (!page->controller) return;
  }
  set_state(State::Ready);
  if (show_main_when_ready_) {
    // Cleared first, so that one remembered wish shows the window once.
    show_main_when_ready_ = false;
    if (Page* main = page_of(std::string(kMainWindow))) {
      main->window->show_now();
      (void)main->window->set_focus();
    }
  }
}

// Answers at once and never waits. A window with a controller may show; any other window but the
// main one is refused without further work. For the main window a refusal usually leaves a wish
// that check_ready fulfils.
bool WebHost::may_show(const std::string& label) {
  Page* page = page_of(label);
  if (page && page->controller) return true;
  if (label != kMainWindow) return false;
  switch (state_) {
    case State::Starting:
      show_main_when_ready_ = true;
      return false;
    case State::Ready:
      return true;
    case State::Failed:
      if (environment_) {
        // The environment is there; only a window's web view gave up: it gets new attempts.
        show_main_when_ready_ = true;
        // Set before the new attempts, so that another Show meanwhile only records its wish and
        // does not reset the counts again.
        set_state(State::Starting);
        for (auto& each : pages_) {
          if (each->controller || each->creating) continue;
          each->attempts = 0;
          create_controller(*each);
        }
        return false;
      }
      [[fallthrough]];
    case State::Idle:
    case State::NoRuntime:
      // Set before the look, because an environment call that fails at once reads it to decide
      // whether to tell the user. If the look does not end in Starting, nothing is under way to
      // fulfil the wish, so it is taken back.
      show_main_when_ready_ = true;
      look_for_runtime(true);
      if (state_ != State::Starting) show_main_when_ready_ = false;
      return false;
  }
  return false;
}

void WebHost::resized(const std::string& label, RECT client) {
  // Before the controller exists the size is ignored; configure reads it from the window later.
  if (Page* page = page_of(label); page && page->controller) page->controller->put_Bounds(client);
}

void WebHost::activated(const std::string& label) {
  // The overlay is left out, so keyboard focus is never moved into its page from here.
  if (Page* page = page_of(label); page && page->controller && !page->window->is_overlay()) {
    page->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
}

}  // namespace velmora::win
