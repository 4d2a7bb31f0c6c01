// The WebView2 host against stand-in browser objects: the SDK's own interfaces (stubs made
// from the pinned header), behind the loader seam's two functions, completing asynchronously
// on the UI thread as the runtime does and noting any call that comes from another thread.
// The windows are real ones.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <wrl/client.h>

#include "platform/windows/main_loop_timer_win.h"
#include "platform/windows/shell_window_win.h"
#include "platform/windows/webview_host_win.h"
#include "platform/windows/webview_notice_win.h"
#include "platform/windows/wide_text.h"
#include "shell/app_config.h"
#include "shell/page_host.h"
#include "webview2_stubs.h"

namespace velmora::win {
namespace {

using Microsoft::WRL::ComPtr;

// Carries a heap-allocated task in its LPARAM; the window procedure takes ownership of it.
constexpr UINT kRun = WM_APP + 40;

// The test's UI thread: a message-only window whose messages carry tasks.
class UiThread {
 public:
  // The thread that constructs this becomes the UI thread: the window belongs to it, so tasks
  // posted from elsewhere are dispatched there. Each test constructs one again; once the class is
  // registered, a later registration fails harmlessly and the window uses the existing class.
  UiThread() : thread_(GetCurrentThreadId()) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VelmoraTest.Ui";
    RegisterClassExW(&wc);
    window_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  }
  // Windows lets only the thread that created a window destroy it, so this object must end on the
  // thread that made it.
  ~UiThread() { DestroyWindow(window_); }
  HWND window() const { return window_; }
  bool on_it() const { return GetCurrentThreadId() == thread_; }

  // Callable from any thread; runs at the loop's next turn.
  void post(std::function<void()> task) {
    // The task is moved to the heap because it has to outlive this call; the raw pointer travels
    // in the message and is freed after the run.
    PostMessageW(window_, kRun, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
  }

  // Runs the loop until `done` holds; the limit only keeps a broken host from hanging the run.
  bool pump_until(const std::function<bool()>& done) {
    const ULONGLONG until = GetTickCount64() + 20000;
    // The condition is tested between turns, each of which empties the message queue. The 20 ms
    // limit on the wait lets it notice a change made by another thread that posted no message.
    while (!done()) {
      if (GetTickCount64() > until) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    return true;
  }

  // Turns the loop for a while, for something that must not happen.
  void pump_for(DWORD ms) {
    // Give it less than the 20 seconds of pump_until, which would otherwise end the wait first.
    const ULONGLONG until = GetTickCount64() + ms;
    pump_until([until] { return GetTickCount64() > until; });
  }

 private:
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRun) {
      // Takes the task back from the message, so it is freed when this block ends.
      std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
      (*task)();
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }
  DWORD thread_;
  HWND window_ = nullptr;
};

// COM hands strings over to the caller, who frees them with CoTaskMemFree, so they must come from
// the matching allocator. The extra character is for the terminator.
LPWSTR copy(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  wcscpy(out, text.c_str());
  return out;
}

// IUnknown for a stand-in that answers for the interfaces listed.
template <class Stub, class... Interfaces>
class Com : public Stub {
 public:
  // A plain count with no interlocking, so references may be taken and given back on one thread
  // only, the UI thread in these tests.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // The cast by way of Stub gives one definite IUnknown. The fold below then compares the
    // identifier with each listed interface; one missing from the list is refused with
    // E_NOINTERFACE even if the class derives from it.
    if (iid == __uuidof(IUnknown)) *out = static_cast<IUnknown*>(static_cast<Stub*>(this));
    ((iid == __uuidof(Interfaces) && (*out = static_cast<Interfaces*>(this))), ...);
    if (*out == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }

 protected:
  virtual ~Com() = default;

 private:
  // Starts at one for the creator; make() takes that reference over.
  ULONG references_ = 1;
};

// Attach adopts the reference the object is born with. Assigning the raw pointer instead would
// count a second one, and the object would never be deleted.
template <class T, class... Args>
ComPtr<T> make(Args&&... args) {
  ComPtr<T> made;
  made.Attach(new T(std::forward<Args>(args)...));
  return made;
}

// Everything the stand-ins saw, and how they are told to behave.
struct Browser {
  UiThread* ui = nullptr;
  bool runtime_present = true;
  // Controllers for this window fail this many times.
  int controller_failures = 0;
  HWND failing_parent = nullptr;
  int environments = 0;
  // Counts every request for a controller, the failed ones included.
  int controller_attempts = 0;
  int calls_off_ui_thread = 0;
  std::wstring user_data_folder;
  // Keyed by the names FakeSettings uses. A missing key means the host never touched that setting.
  std::map<std::string, BOOL> settings;
  std::vector<std::wstring> filters;
  // Addresses in the order they were asked for, noted before the host's own handler allows or
  // cancels them.
  std::vector<std::wstring> navigations;
  std::vector<std::string> posted;
  std::vector<std::string> scripts;
  // Stays empty until some controller is given a background colour, which tells "never set" from
  // an alpha of 0.
  std::optional<BYTE> overlay_alpha;

  // Only counts; TearDown checks the total, so a call made at any point of the test is caught.
  void note_thread() {
    if (!ui->on_it()) ++calls_off_ui_thread;
  }
};

// Global because the two loader functions are plain function pointers and can carry no state. It
// points at the fixture's world from SetUp until the end of TearDown.
Browser* browser = nullptr;

// The interface list names each version, so the host can query the settings object for any of them
// and reach the same object.
class FakeSettings final : public Com<Stub_ICoreWebView2Settings6, ICoreWebView2Settings, ICoreWebView2Settings2,
                                      ICoreWebView2Settings3, ICoreWebView2Settings4, ICoreWebView2Settings5,
                                      ICoreWebView2Settings6> {
 public:
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL on) override { return set("dev tools", on); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL on) override { return set("context menus", on); }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL on) override { return set("zoom", on); }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL on) override { return set("host objects", on); }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL on) override { return set("status bar", on); }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL on) override { return set("accelerator keys", on); }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL on) override { return set("web messages", on); }

 private:
  // All the setters above end here, so each setting is noted under its name together with the
  // thread check.
  HRESULT set(const char* name, BOOL on) {
    browser->note_thread();
    browser->settings[name] = on;
    return S_OK;
  }
};

// Carries the address to the host's handler and its verdict back. Cancel starts as FALSE, so a
// handler that does nothing lets the navigation through.
class FakeNavigation final
    : public Com<Stub_ICoreWebView2NavigationStartingEventArgs, ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit FakeNavigation(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = copy(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    *cancel = cancel_;
    return S_OK;
  }
  BOOL cancel_ = FALSE;

 private:
  std::wstring uri_;
};

// The handled flag starts as FALSE, so a test sees TRUE only when the host's handler set it.
class FakeNewWindow final
    : public Com<Stub_ICoreWebView2NewWindowRequestedEventArgs, ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = copy(L"https://example.com/");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    *handled = handled_;
    return S_OK;
  }
  BOOL handled_ = FALSE;
};

class FakePermission final
    : public Com<Stub_ICoreWebView2PermissionRequestedEventArgs, ICoreWebView2PermissionRequestedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
    state_ = state;
    return S_OK;
  }
  // Starts at the default state, so a refusal has to be put there by the handler.
  COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};

// The source is separate from the message, so a test can send the same command from the program's
// page or from a foreign address.
class FakeMessage final
    : public Com<Stub_ICoreWebView2WebMessageReceivedEventArgs, ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  FakeMessage(std::wstring source, std::wstring json) : source_(std::move(source)), json_(std::move(json)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    *source = copy(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    *json = copy(json_);
    return S_OK;
  }

 private:
  std::wstring source_, json_;
};

class FakeProcessFailure final
    : public Com<Stub_ICoreWebView2ProcessFailedEventArgs, ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit FakeProcessFailure(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// Filled in by FakeEnvironment::CreateWebResourceResponse and read by the tests once the host has
// handed it over.
class FakeResponse final : public Com<Stub_ICoreWebView2WebResourceResponse, ICoreWebView2WebResourceResponse> {
 public:
  int status = 0;
  std::wstring reason, headers;
  std::string body;
};

class FakeRequest final : public Com<Stub_ICoreWebView2WebResourceRequest, ICoreWebView2WebResourceRequest> {
 public:
  explicit FakeRequest(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = copy(uri_);
    return S_OK;
  }

 private:
  std::wstring uri_;
};

class FakeResourceArgs final
    : public Com<Stub_ICoreWebView2WebResourceRequestedEventArgs, ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit FakeResourceArgs(std::wstring uri) : request_(make<FakeRequest>(std::move(uri))) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    return request_.CopyTo(request);
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    // The downcast holds because the responses in these tests are made by FakeEnvironment, which
    // makes nothing else. The ComPtr takes a reference of its own, so the response outlives the
    // handler's.
    response_ = static_cast<FakeResponse*>(response);
    return S_OK;
  }
  ComPtr<FakeResponse> response_;

 private:
  ComPtr<FakeRequest> request_;
};

// Has two sides. The COM methods record what the host asks for and keep the handlers it registers;
// the plain methods further down play the runtime by invoking those handlers at once. One handler
// is kept per event, so a second registration replaces the first, and a handler must be registered
// before a test fires its event.
class FakeWebView final : public Com<Stub_ICoreWebView2_4, ICoreWebView2, ICoreWebView2_2, ICoreWebView2_3,
                                     ICoreWebView2_4> {
 public:
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    browser->note_thread();
    return settings_.CopyTo(settings);
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    browser->note_thread();
    browser->filters.push_back(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                     EventRegistrationToken*) override {
    resource_ = h;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken*) override {
    navigation_ = h;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                        EventRegistrationToken*) override {
    // Kept apart from the top-level handler, so a test can tell whether the host guards frames as
    // well.
    frame_navigation_ = h;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken*) override {
    new_window_ = h;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* h,
                                                    EventRegistrationToken*) override {
    permission_ = h;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* h,
                                                 EventRegistrationToken*) override {
    download_ = h;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken*) override {
    process_failed_ = h;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    browser->note_thread();
    // Counted on the web view and not in Browser, which lets a test see that this very view was
    // reloaded and not replaced.
    ++reloads;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken*) override {
    message_ = h;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    browser->note_thread();
    browser->navigations.push_back(uri);
    // The runtime asks about the navigation later, from its own loop turn.
    ComPtr<FakeWebView> self(this);
    // Copied because the caller's pointer is only good for the length of this call, while the
    // posted task runs later. The task's reference to the view keeps that alive too.
    std::wstring address(uri);
    browser->ui->post([self, address] { self->navigate(address); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    browser->note_thread();
    browser->posted.push_back(narrow(json));
    return S_OK;
  }
  // The completion handler is not called; only the script's text matters here.
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler*) override {
    browser->note_thread();
    browser->scripts.push_back(narrow(script));
    return S_OK;
  }

  // What the runtime would do, on the UI thread.
  bool navigate(const std::wstring& uri, bool frame = false) {
    // True when the host let the navigation go on. For a foreign address the handler sets Cancel
    // to TRUE and this returns false. The handler runs before the return, so its effects can be
    // checked right away.
    auto args = make<FakeNavigation>(uri);
    (frame ? frame_navigation_ : navigation_)->Invoke(this, args.Get());
    return !args->cancel_;
  }
  BOOL open_new_window() {
    auto args = make<FakeNewWindow>();
    new_window_->Invoke(this, args.Get());
    return args->handled_;
  }
  // Returns the state the host left in the arguments, which is the default one if it did not
  // decide.
  COREWEBVIEW2_PERMISSION_STATE ask_permission() {
    auto args = make<FakePermission>();
    permission_->Invoke(this, args.Get());
    return args->state_;
  }
  // The message arrives as if a page at the given source had posted it. The host's handler runs
  // inside this call, so a command answered from memory has its reply in Browser::posted on
  // return.
  void send(const std::wstring& source, const std::string& json) {
    auto args = make<FakeMessage>(source, widen(json));
    message_->Invoke(this, args.Get());
  }
  // Returns null when the host's handler set no response, so callers test the pointer first.
  ComPtr<FakeResponse> request(const std::wstring& uri) {
    auto args = make<FakeResourceArgs>(uri);
    resource_->Invoke(this, args.Get());
    return args->response_;
  }
  // Tells whether a handler for starting downloads is registered; it does not run it.
  bool cancels_downloads() const { return download_ != nullptr; }
  void process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    auto args = make<FakeProcessFailure>(kind);
    process_failed_->Invoke(this, args.Get());
  }
  int reloads = 0;

 private:
  // One settings object for the life of the view, so repeated calls to get_Settings reach the same
  // one.
  ComPtr<FakeSettings> settings_ = make<FakeSettings>();
  ComPtr<ICoreWebView2WebResourceRequestedEventHandler> resource_;
  ComPtr<ICoreWebView2NavigationStartingEventHandler> navigation_, frame_navigation_;
  ComPtr<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
  ComPtr<ICoreWebView2PermissionRequestedEventHandler> permission_;
  ComPtr<ICoreWebView2DownloadStartingEventHandler> download_;
  ComPtr<ICoreWebView2WebMessageReceivedEventHandler> message_;
  ComPtr<ICoreWebView2ProcessFailedEventHandler> process_failed_;
};

// Owns one web view and remembers the window it was made for. It starts hidden and with empty
// bounds, so the values the tests find were put there by the host.
class FakeController final
    : public Com<Stub_ICoreWebView2Controller2, ICoreWebView2Controller, ICoreWebView2Controller2> {
 public:
  explicit FakeController(HWND parent) : parent_(parent) {}
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override { return webview_.CopyTo(webview); }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    browser->note_thread();
    bounds_ = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    visible_ = visible;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR colour) override {
    browser->overlay_alpha = colour.A;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }

  HWND parent_;
  RECT bounds_{};
  BOOL visible_ = FALSE;
  ComPtr<FakeWebView> webview_ = make<FakeWebView>();
};

class FakeEnvironment final : public Com<Stub_ICoreWebView2Environment, ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    browser->note_thread();
    ++browser->controller_attempts;
    // Handler and environment are held by the posted task, as both must still exist when it runs
    // on a later turn of the loop, after this call has returned.
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
    ComPtr<FakeEnvironment> self(this);
    browser->ui->post([self, done, parent] {
      // The outcome is decided when the task runs and applies to the chosen window only. With two
      // failures set, that window's first two requests fail and its third gets a controller, while
      // the other window is unaffected.
      if (parent == browser->failing_parent && browser->controller_failures > 0) {
        --browser->controller_failures;
        done->Invoke(E_FAIL, nullptr);
        return;
      }
      auto controller = make<FakeController>(parent);
      // Stored before the handler runs, so webview() already finds it from there. Failed requests
      // store nothing, so an index counts the controllers that were made, in order of completion.
      self->controllers.push_back(controller);
      done->Invoke(S_OK, controller.Get());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    browser->note_thread();
    auto made = make<FakeResponse>();
    made->status = status;
    made->reason = reason ? reason : L"";
    made->headers = headers ? headers : L"";
    // The host may pass no content, which leaves the body empty.
    if (content != nullptr) {
      // Reads from the stream's present position to its end, so a stream left at its end would
      // give an empty body.
      char buffer[4096];
      ULONG n = 0;
      while (SUCCEEDED(content->Read(buffer, sizeof buffer, &n)) && n > 0) made->body.append(buffer, n);
    }
    return made.CopyTo(response);
  }

  std::vector<ComPtr<FakeController>> controllers;
};

// The environment made last. A restart of the browser replaces it and its list of controllers, so
// references to the old web views need a ComPtr of their own to stay valid.
ComPtr<FakeEnvironment> environment;

// Returns S_OK even without a runtime and reports the failure through the handler later, so the
// host has to deal with both outcomes asynchronously.
HRESULT STDMETHODCALLTYPE fake_create_environment(PCWSTR, PCWSTR folder, ICoreWebView2EnvironmentOptions*,
                                                  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  browser->note_thread();
  ++browser->environments;
  browser->user_data_folder = folder ? folder : L"";
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
  // Read now and not in the task: a runtime that appears between the two does not change the
  // answer to this request.
  const bool present = browser->runtime_present;
  browser->ui->post([done, present] {
    if (!present) {
      done->Invoke(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr);
      return;
    }
    environment = make<FakeEnvironment>();
    done->Invoke(S_OK, environment.Get());
  });
  return S_OK;
}

// Answers at once, unlike the creation of the environment, so the host can learn in the same call
// that no runtime is there.
HRESULT STDMETHODCALLTYPE fake_available_version(PCWSTR, LPWSTR* version) {
  browser->note_thread();
  if (!browser->runtime_present) {
    *version = nullptr;
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  *version = copy(L"120.0.2210.91");
  return S_OK;
}

// Widened character by character, which is right for an ASCII address. The tests append page names
// to it directly.
const std::wstring kOrigin(kPageOrigin.begin(), kPageOrigin.end());

class WebViewHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment.Reset();
    world.ui = &ui;
    browser = &world;
    become_dpi_aware();
    for (const auto& declared : velmora_config().windows) {
      WindowHooks hooks;
      hooks.may_show = [this](const std::string& label) { return host->may_show(label); };
      auto made = NativeWindow::create(declared, hooks);
      ASSERT_TRUE(std::holds_alternative<std::shared_ptr<NativeWindow>>(made));
      windows.push_back(std::get<std::shared_ptr<NativeWindow>>(made));
    }
    PageCommands commands;
    commands.answer = [this](std::string_view name, const nlohmann::json&) -> CommandResult {
      // Notes, for each command that gets this far, whether it ran on the UI thread. An empty list
      // therefore means that no command was run at all.
      answered_on_ui.push_back(ui.on_it());
      if (name == "get_device_status") return nlohmann::ordered_json(true);
      if (name == "load_layout_from_pc") return nlohmann::ordered_json("{}");
      return CommandResult(fail("unknown command: " + std::string(name)));
    };
    commands.wait = [](std::string_view name) {
      // This answer decides the thread: a command that may block is run away from the UI thread,
      // the others directly on it.
      return name == "load_layout_from_pc" ? CommandWait::MayBlock : CommandWait::FromMemory;
    };
    PageHostBackend backend;
    backend.run_on_ui_thread = [this](std::function<void()> task) {
      // Runs directly when already on the UI thread, so the reply to a command from memory is
      // there before send() returns. Posting it in that case would make the tests that check
      // without turning the loop fail.
      if (ui.on_it()) task();
      else ui.post(std::move(task));
    };
    backend.run_script = [this](const std::string& script) { host->run_script(script); };
    pages = std::make_unique<PageHost>(std::string(kPageOrigin), commands, backend);

    WebHostServices services;
    // The variant holds either the two functions or a text saying why loading failed; here it
    // always succeeds, and a missing runtime is played by the functions themselves.
    services.load_loader = [] {
      WebViewLoader loader;
      loader.create_environment = fake_create_environment;
      loader.available_version = fake_available_version;
      return std::variant<WebViewLoader, std::string>(loader);
    };
    services.tell_runtime_missing = [this] {
      EXPECT_TRUE(ui.on_it());
      ++notices;
    };
    services.log = [this](std::string_view line) { log.emplace_back(line); };
    services.user_data_folder = L"C:\\data\\Velmora Sync\\webview2";
    services.later = [this](std::chrono::milliseconds delay, std::function<void()> task) {
      // The task stored in the timer holds a reference to it, which keeps the timer alive after
      // this function returns. Dropping that reference once the task has run breaks the cycle
      // between the two.
      auto timer = std::make_shared<WindowTimer>(ui.window());
      timer->start(delay, [timer, task = std::move(task)]() mutable {
        task();
        timer.reset();
      });
    };
    host = std::make_unique<WebHost>(services, *pages);
    // Relies on the windows having been created in the order of the configuration, so that index i
    // names the same window in both lists.
    for (std::size_t i = 0; i < windows.size(); ++i) host->add_window(windows[i], velmora_config().windows[i].page);
  }

  void TearDown() override {
    host.reset();
    pages.reset();
    windows.clear();
    environment.Reset();
    EXPECT_EQ(world.calls_off_ui_thread, 0) << "every call into the browser comes from the UI thread";
    browser = nullptr;
  }

  // The completions are posted tasks, so the host gets ready only while the loop turns. Returns
  // false when that takes longer than the limit of pump_until.
  bool start_ready() {
    host->start();
    return ui.pump_until([this] { return host->state() == WebHost::State::Ready; });
  }

  // Throws when fewer controllers than that exist. After a browser restart the same index means a
  // web view of the new environment.
  FakeWebView& webview(std::size_t i) { return *environment->controllers.at(i)->webview_.Get(); }
  // The main window's web view is made first, the overlay's second.
  FakeWebView& main_view() { return webview(0); }

  UiThread ui;
  Browser world;
  std::vector<std::shared_ptr<NativeWindow>> windows;
  std::unique_ptr<PageHost> pages;
  std::unique_ptr<WebHost> host;
  std::vector<bool> answered_on_ui;
  std::vector<std::string> log;
  int notices = 0;
};

TEST_F(WebViewHostTest, BothWindowsShareOneEnvironmentAndLoadTheirPageLockedDown) {
  ASSERT_TRUE(start_ready());
  EXPECT_EQ(world.environments, 1);
  EXPECT_EQ(world.user_data_folder, L"C:\\data\\Velmora Sync\\webview2");
  ASSERT_EQ(environment->controllers.size(), 2u);
  // The order matters as well: the main window's page first, then the overlay's.
  EXPECT_EQ(world.navigations, (std::vector<std::wstring>{kOrigin + L"index.html", kOrigin + L"overlay.html"}));
  EXPECT_EQ(world.filters, (std::vector<std::wstring>{kOrigin + L"*", kOrigin + L"*"}));
  for (const char* off : {"dev tools", "context menus", "zoom", "host objects", "status bar", "accelerator keys"}) {
    SCOPED_TRACE(off);
    // Checked first because operator[] on the map would add a missing setting with the value 0,
    // and the comparison with FALSE would then pass for a setting never made.
    ASSERT_TRUE(world.settings.count(off));
    EXPECT_EQ(world.settings[off], FALSE);
  }
  EXPECT_EQ(world.overlay_alpha, std::optional<BYTE>(0)) << "the overlay's page is shown on a clear background";
  for (auto& controller : environment->controllers) {
    EXPECT_TRUE(controller->visible_) << "the window shows and hides, the controller stays visible";
    RECT client{};
    GetClientRect(controller->parent_, &client);
    // A client area starts at 0,0, so its right and bottom edges are its size and the page must
    // fill it.
    EXPECT_EQ(controller->bounds_.right, client.right);
    EXPECT_EQ(controller->bounds_.bottom, client.bottom);
  }
  EXPECT_TRUE(main_view().cancels_downloads());
}

// The first rows are answered inside send() and checked without turning the loop; the slow command
// at the end needs the loop to bring its reply back.
TEST_F(WebViewHostTest, ACommandGetsTheReplyWithItsId) {
  ASSERT_TRUE(start_ready());
  struct Row {
    const char* name;
    std::string message;
    std::optional<std::string> reply;
  };
  // The answer is itself JSON text carried as a string, hence the escaped quotes: id 7 gives the
  // inner object with ok true and value true. An error is a normal answer with ok false, while a
  // message without an id gets nothing.
  const Row rows[] = {
      {"from memory", R"({"id":7,"command":"get_device_status","args":{}})",
       R"({"id":7,"answer":"{\"ok\":true,\"value\":true}"})"},
      {"unknown command", R"({"id":8,"command":"format_disk"})",
       R"({"id":8,"answer":"{\"ok\":false,\"error\":\"unknown command: format_disk\"}"})"},
      {"no id: nothing to answer to", R"({"command":"get_device_status"})", std::nullopt},
      {"not an object", R"("get_device_status")", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Emptied for each row, so a reply left from the row before cannot pass for this one's.
    world.posted.clear();
    main_view().send(kOrigin + L"index.html", row.message);
    if (row.reply) {
      ASSERT_EQ(world.posted, std::vector<std::string>{*row.reply});
    } else {
      EXPECT_TRUE(world.posted.empty());
    }
  }
  // One that may wait on the disk is answered away from the UI thread, its reply back on it.
  world.posted.clear();
  main_view().send(kOrigin + L"index.html", R"({"id":9,"command":"load_layout_from_pc"})");
  ASSERT_TRUE(ui.pump_until([&] { return !world.posted.empty(); }));
  EXPECT_EQ(world.posted.front(), R"({"id":9,"answer":"{\"ok\":true,\"value\":\"{}\"}"})");
  EXPECT_FALSE(answered_on_ui.back());
}

TEST_F(WebViewHostTest, AMessageFromAnotherSourceIsIgnored) {
  ASSERT_TRUE(start_ready());
  // The second source continues the program's host name into a longer foreign one, which a
  // comparison without the closing slash would accept.
  for (const std::wstring source : {L"https://example.com/", L"https://app.velmora.invalid.example.com/", L""}) {
    main_view().send(source, R"({"id":1,"command":"get_device_status"})");
  }
  EXPECT_TRUE(world.posted.empty());
  // Not only is no reply sent: the command is never run.
  EXPECT_TRUE(answered_on_ui.empty());
}

TEST_F(WebViewHostTest, AReplyOwedToAPageThatNavigatedAwayIsDropped) {
  ASSERT_TRUE(start_ready());
  main_view().send(kOrigin + L"index.html", R"({"id":3,"command":"load_layout_from_pc"})");
  // The navigation comes after the command was sent but before its reply can be handled, as the
  // loop has not turned since.
  ASSERT_TRUE(main_view().navigate(kOrigin + L"index.html"));
  // The answer comes back on the UI thread, for a document that is gone.
  ASSERT_TRUE(ui.pump_until([&] { return !answered_on_ui.empty(); }));
  // Gives a reply time to come back and be posted wrongly. Without this wait the check below could
  // pass merely because it came too early.
  ui.pump_for(300);
  EXPECT_TRUE(world.posted.empty());
}

// Follows the number of scripts run: 0 while no page is ready, 1 when the main page takes the
// waiting event, 2 after a direct one, 4 when the overlay catches up on both, and 5 when the main
// page has navigated and only the overlay is ready.
TEST_F(WebViewHostTest, AnEventBeforeThePageIsReadyIsDeliveredAfter) {
  ASSERT_TRUE(start_ready());
  pages->emit("hardware-layer-changed", 2);
  EXPECT_TRUE(world.scripts.empty()) << "no page has said it is ready";
  main_view().send(kOrigin + L"index.html", R"({"ready":true})");
  ASSERT_EQ(world.scripts.size(), 1u);
  EXPECT_NE(world.scripts[0].find("\"hardware-layer-changed\", 2"), std::string::npos) << world.scripts[0];
  // Once ready, straight through; the overlay, not ready, still waits.
  pages->emit("layer-changed", 3);
  ASSERT_EQ(world.scripts.size(), 2u);
  // Readiness is kept for each page, so this releases what waited for the overlay and sends the
  // main page nothing again.
  webview(1).send(kOrigin + L"overlay.html", R"({"ready":true})");
  EXPECT_EQ(world.scripts.size(), 4u) << "the overlay gets both events, in order";
  // A new document says again when it is ready.
  ASSERT_TRUE(main_view().navigate(kOrigin + L"index.html"));
  pages->emit("hardware-layer-changed", 5);
  EXPECT_EQ(world.scripts.size(), 5u) << "only the overlay's page took it";
}

TEST_F(WebViewHostTest, OnlyTheProgramsOwnPagesAreNavigatedTo) {
  ASSERT_TRUE(start_ready());
  struct Row {
    std::wstring uri;
    bool allowed;
  };
  // The refused rows each miss in a different way: another host, a host that merely begins like
  // ours, the right host over plain http, and schemes with no host of ours. A query or fragment
  // after a page's name does no harm.
  const Row rows[] = {
      {kOrigin + L"index.html", true},
      {kOrigin + L"overlay.html?x=1#y", true},
      {L"https://example.com/", false},
      {L"https://app.velmora.invalid.evil.example/index.html", false},
      {L"http://app.velmora.invalid/index.html", false},
      {L"file:///C:/Windows/win.ini", false},
      {L"javascript:alert(1)", false},
      {L"about:blank", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(narrow(row.uri));
    EXPECT_EQ(main_view().navigate(row.uri), row.allowed);
    // Frames have an event of their own, so each address is tried through both handlers.
    EXPECT_EQ(main_view().navigate(row.uri, true), row.allowed) << "in a frame";
  }
}

TEST_F(WebViewHostTest, NewWindowsAndPermissionsAreRefused) {
  ASSERT_TRUE(start_ready());
  EXPECT_EQ(main_view().open_new_window(), TRUE) << "handled, with no new web view: nothing opens";
  // The state began as the default one, so this shows that the host refused and did not just leave
  // the question open.
  EXPECT_EQ(main_view().ask_permission(), COREWEBVIEW2_PERMISSION_STATE_DENY);
}

TEST_F(WebViewHostTest, ThePagesAreServedFromInsideTheProgram) {
  ASSERT_TRUE(start_ready());
  struct Row {
    std::wstring uri;
    int status;
    std::wstring reason;
    std::wstring type;
  };
  // The bare origin is served as an HTML page and a query is ignored when the file is looked up. A
  // path that climbs with ".." is not resolved to the page it would reach, and a foreign host gets
  // 404 even for a name that exists.
  const Row rows[] = {
      {kOrigin + L"index.html", 200, L"OK", L"text/html; charset=utf-8"},
      {kOrigin, 200, L"OK", L"text/html; charset=utf-8"},
      {kOrigin + L"backend.js?v=2", 200, L"OK", L"text/javascript; charset=utf-8"},
      {kOrigin + L"missing.html", 404, L"Not Found", L""},
      {kOrigin + L"../index.html", 404, L"Not Found", L""},
      {L"https://example.com/index.html", 404, L"Not Found", L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(narrow(row.uri));
    auto response = main_view().request(row.uri);
    // Even a refused request must get a response.
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, row.status);
    EXPECT_EQ(response->reason, row.reason);
    // Type, caching and body matter for served files only, so the 404 rows leave their type empty.
    if (row.status == 200) {
      EXPECT_NE(response->headers.find(L"Content-Type: " + row.type), std::wstring::npos) << narrow(response->headers);
      EXPECT_NE(response->headers.find(L"Cache-Control: no-store"), std::wstring::npos);
      EXPECT_FALSE(response->body.empty());
    }
  }
}

TEST_F(WebViewHostTest, AFailedControllerIsTriedAgainABoundedNumberOfTimesWithoutBlockingTheLoop) {
  // Attempts count both windows, and the overlay needs one in each row. No failures make 1 + 1 =
  // 2, two failures make 3 + 1 = 4, and a main window that uses up its limit makes
  // kControllerAttempts + 1.
  struct Row {
    int failures;
    WebHost::State end;
    int attempts;
  };
  const Row rows[] = {
      {0, WebHost::State::Ready, 2},
      // The main window fails twice and makes it on its third attempt.
      {2, WebHost::State::Ready, 4},
      {WebHost::kControllerAttempts, WebHost::State::Failed, WebHost::kControllerAttempts + 1},
  };
  // Work that another thread posts to the loop during the retries still runs, as the pad
  // listener's does.
  std::atomic<int> ticks{0};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.failures);
    // The framework has already run SetUp once, and each row needs a new host. Replacing world
    // also clears its pointer to the UI thread, which SetUp sets again, so the order of these
    // three lines matters.
    TearDown();
    world = Browser{};
    SetUp();
    ticks = 0;
    world.controller_failures = row.failures;
    // Known only after SetUp, which creates new windows for each row.
    world.failing_parent = windows[0]->handle();
    std::atomic<bool> waiting{true};
    std::thread poster([&] {
      while (waiting) {
        ui.post([&] { ++ticks; });
        Sleep(20);
      }
    });
    host->start();
    const bool ended = ui.pump_until([&] { return host->state() != WebHost::State::Starting; });
    // The thread is stopped and joined before the first assertion that can leave the test. It uses
    // locals of this loop, and destroying a thread that is still joinable ends the program.
    waiting = false;
    poster.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(host->state(), row.end);
    EXPECT_EQ(world.controller_attempts, row.attempts);
    if (row.failures > 0) EXPECT_GT(ticks, 2) << "the loop turned while the host waited to try again";
    // Runs the ticks still queued: the UI thread's window is kept from row to row, and leftovers
    // would be counted in the next one.
    ui.pump_for(50);
  }
}

TEST_F(WebViewHostTest, AFailedBrowserProcessHidesTheWindowsAndTheNextShowStartsAnother) {
  ASSERT_TRUE(start_ready());
  auto& main = *windows[0];
  ASSERT_TRUE(main.show().ok());
  ASSERT_TRUE(IsWindowVisible(main.handle()));

  // The page's own process: the same web view loads the page again.
  ComPtr<FakeWebView> first(&main_view());
  // The separate reference in "first" keeps this web view usable for the next failure and past the
  // end of its environment, which the restart replaces.
  first->process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  ASSERT_TRUE(ui.pump_until([&] { return first->reloads == 1; }));
  EXPECT_EQ(host->state(), WebHost::State::Ready);

  // Losing the whole browser process is different from losing a page's process: a reload cannot
  // help, so the host goes back to Idle and hides what it showed.
  first->process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  ASSERT_TRUE(ui.pump_until([&] { return host->state() == WebHost::State::Idle; }));
  EXPECT_FALSE(IsWindowVisible(main.handle()));
  EXPECT_FALSE(host->may_show("layer_overlay")) << "the overlay is off until a browser is back";
  // Showing succeeds at once, but it also starts a new browser; whether the window is visible is
  // checked only after the host is ready again.
  ASSERT_TRUE(main.show().ok());
  ASSERT_TRUE(ui.pump_until([&] { return host->state() == WebHost::State::Ready; }));
  // One environment from the first start and one from the restart.
  EXPECT_EQ(world.environments, 2);
  EXPECT_TRUE(IsWindowVisible(main.handle()));
  EXPECT_EQ(notices, 0);
  main.hide();
}

TEST_F(WebViewHostTest, WithoutTheRuntimeEachShowTellsTheUserAndTheLogSaysItOnce) {
  world.runtime_present = false;
  host->start();
  // Checked without turning the loop: the version query answers inside start(), so no environment
  // is ever asked for.
  EXPECT_EQ(host->state(), WebHost::State::NoRuntime);
  EXPECT_EQ(world.environments, 0);
  EXPECT_EQ(notices, 0) << "a start that shows nothing tells nothing";
  auto& main = *windows[0];
  auto& overlay = *windows[1];
  // Each Show of the main window looks for the runtime again and tells the user again, so the
  // notices go 1, 2 while the window stays hidden.
  for (int show = 1; show <= 2; ++show) {
    ASSERT_TRUE(main.show().ok());
    EXPECT_EQ(notices, show);
    EXPECT_FALSE(IsWindowVisible(main.handle()));
  }
  ASSERT_TRUE(overlay.show().ok());
  EXPECT_EQ(notices, 2) << "the overlay stays off without a word";
  EXPECT_FALSE(IsWindowVisible(overlay.handle()));
  // One line in the log for all the failed attempts above: the start, the two Shows of the main
  // window and the one of the overlay.
  EXPECT_EQ(std::count(log.begin(), log.end(), std::string(kRuntimeMissingLog)), 1);

  // Installed meanwhile: the next Show finds it and opens the window once its page is there.
  world.runtime_present = true;
  ASSERT_TRUE(main.show().ok());
  ASSERT_TRUE(ui.pump_until([&] { return host->state() == WebHost::State::Ready; }));
  // Still the two notices from before: the Show that found the runtime added none.
  EXPECT_EQ(notices, 2);
  EXPECT_TRUE(IsWindowVisible(main.handle()));
  main.hide();
}

}  // namespace
}  // namespace velmora::win
