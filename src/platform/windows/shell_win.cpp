// The Windows shell: a message loop with the two windows and their web view host, the tray,
// single instance and the program's handlers.
#include <windows.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "appdata/app_data.h"
#include "platform/windows/main_loop_timer_win.h"
#include "platform/windows/shell_window_win.h"
#include "platform/windows/single_instance_win.h"
#include "platform/windows/tray_win.h"
#include "platform/windows/webview_host_win.h"
#include "platform/windows/webview_notice_win.h"
#include "platform/windows/wide_text.h"
#include "shell/bridge.h"
#include "shell/page_host.h"
#include "shell/platform.h"

namespace velmora {
namespace {

constexpr UINT kRunTasks = WM_APP + 10;
constexpr UINT kExit = WM_APP + 11;
constexpr wchar_t kTaskClass[] = L"VelmoraSync.Tasks";

// Work for the main thread goes to a message-only window rather than to the thread's queue:
// a modal loop (a menu, a message box) dispatches window messages but drops thread messages.
class TaskWindow {
 public:
  TaskWindow() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kTaskClass;
    RegisterClassExW(&wc);
    window_ = CreateWindowExW(0, kTaskClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    if (window_ != nullptr) SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~TaskWindow() {
    if (window_ != nullptr) DestroyWindow(window_);
  }
  TaskWindow(const TaskWindow&) = delete;
  TaskWindow& operator=(const TaskWindow&) = delete;

  HWND window() const { return window_; }
  std::function<void()> on_tasks;
  std::function<void(int)> on_exit;

 private:
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<TaskWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && message == kRunTasks && self->on_tasks) {
      self->on_tasks();
      return 0;
    }
    if (self != nullptr && message == kExit && self->on_exit) {
      self->on_exit(static_cast<int>(wparam));
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }
  HWND window_ = nullptr;
};

class WinAppHandle;

// A window as the rest of the program sees it: every operation is carried out on the main
// thread, whichever thread asks.
class MainThreadWindow final : public Window {
 public:
  MainThreadWindow(std::shared_ptr<win::NativeWindow> window, WinAppHandle& app) : window_(std::move(window)), app_(app) {}
  std::string label() const override { return window_->label(); }
  Status unminimize() override { return later([](Window& w) { (void)w.unminimize(); }); }
  Status show() override { return later([](Window& w) { (void)w.show(); }); }
  Status hide() override { return later([](Window& w) { (void)w.hide(); }); }
  Status set_focus() override { return later([](Window& w) { (void)w.set_focus(); }); }
  Status set_resizable(bool on) override { return later([on](Window& w) { (void)w.set_resizable(on); }); }
  Status set_maximizable(bool on) override { return later([on](Window& w) { (void)w.set_maximizable(on); }); }
  Status set_min_size(std::optional<LogicalSize> s) override { return later([s](Window& w) { (void)w.set_min_size(s); }); }
  Status set_max_size(std::optional<LogicalSize> s) override { return later([s](Window& w) { (void)w.set_max_size(s); }); }
  Status set_position(LogicalPosition p) override { return later([p](Window& w) { (void)w.set_position(p); }); }
  Status set_always_on_top(bool on) override { return later([on](Window& w) { (void)w.set_always_on_top(on); }); }
  std::optional<Monitor> current_monitor() override { return window_->current_monitor(); }
  std::optional<Monitor> primary_monitor() override { return window_->primary_monitor(); }

 private:
  Status later(std::function<void(Window&)> op);
  std::shared_ptr<win::NativeWindow> window_;
  WinAppHandle& app_;
};

class WinAppHandle final : public AppHandle {
 public:
  explicit WinAppHandle(DWORD main_thread) : main_thread_(main_thread) {}

  std::shared_ptr<Window> get_window(std::string_view label) override {
    // The overlay is off while its page cannot be shown (no runtime yet).
    if (label == kOverlayWindow && !overlay_on_.load()) return nullptr;
    for (auto& window : windows_) {
      if (window->label() == label) return window;
    }
    return nullptr;
  }
  Status emit(std::string_view event, const nlohmann::json& payload) override {
    if (pages_) pages_->emit(event, payload);
    return {};
  }
  void exit(int status) override { PostMessageW(tasks_.window(), kExit, static_cast<WPARAM>(status), 0); }

  void run_on_main_thread(std::function<void()> task) override {
    if (GetCurrentThreadId() == main_thread_) {
      task();
      return;
    }
    later(std::move(task));
  }

  // Queues the task for the loop's next turn, from any thread, the main one too.
  void later(std::function<void()> task) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      wake = tasks_pending_.empty();
      tasks_pending_.push_back(std::move(task));
    }
    // One wake per batch: a posted queue holds at most 10,000 messages.
    if (wake) PostMessageW(tasks_.window(), kRunTasks, 0, 0);
  }

  std::unique_ptr<MainLoopTimer> make_main_loop_timer() override {
    return std::make_unique<win::WindowTimer>(tasks_.window());
  }

  void run_pending() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard lock(mutex_);
      now.swap(tasks_pending_);
    }
    for (auto& task : now) task();
  }

  TaskWindow& tasks() { return tasks_; }
  void add_window(std::shared_ptr<win::NativeWindow> window) {
    windows_.push_back(std::make_shared<MainThreadWindow>(std::move(window), *this));
  }
  // Both set before the setup step, for the life of the process.
  void set_pages(PageHost* pages) { pages_ = pages; }
  void set_overlay_on(bool on) { overlay_on_.store(on); }

 private:
  DWORD main_thread_;
  TaskWindow tasks_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_pending_;
  // Filled before the setup step and never changed after: other threads read it unlocked.
  std::vector<std::shared_ptr<Window>> windows_;
  PageHost* pages_ = nullptr;
  std::atomic<bool> overlay_on_{false};
};

Status MainThreadWindow::later(std::function<void(Window&)> op) {
  app_.run_on_main_thread([window = window_, op = std::move(op)] { op(*window); });
  return {};
}

class WinShell final : public AppShell, public SetupContext {
 public:
  std::string run(const AppConfig& config) override;

  std::shared_ptr<AppHandle> app() override { return handle_; }
  std::optional<RgbaImage> default_window_icon() override { return config_.default_window_icon; }
  Status create_tray_icon(TrayIconOptions tray) override {
    auto created = win::TrayIcon::create(std::move(tray), handle_);
    if (auto* error = std::get_if<std::string>(&created)) return fail(*error);
    tray_ = std::move(std::get<std::unique_ptr<win::TrayIcon>>(created));
    // Like the Linux shell without a tray host: the program runs on without the icon.
    if (!tray_->shown()) debug_log("WARNING: no notification area yet; the tray icon appears when one starts.");
    return {};
  }

 private:
  [[noreturn]] void finish(int status) {
    if (exit_step_) exit_step_();
    if (tray_) tray_->remove();
    tray_.reset();
    for (auto& window : windows_) (void)window->hide();
    instance_.reset();
    // The listener thread runs until the process ends; nothing waits for it.
    std::fflush(nullptr);
    ExitProcess(static_cast<UINT>(status));
  }
  Status create_windows();

  AppConfig config_;
  std::shared_ptr<WinAppHandle> handle_;
  std::unique_ptr<win::SingleInstance> instance_;
  std::unique_ptr<win::TrayIcon> tray_;
  std::unique_ptr<PageHost> pages_;
  std::unique_ptr<win::WebHost> host_;
  std::vector<std::shared_ptr<win::NativeWindow>> windows_;
};

Status WinShell::create_windows() {
  win::WebHostServices services;
  services.load_loader = [] { return win::load_webview_loader(); };
  services.tell_runtime_missing = [] { win::tell_runtime_missing(); };
  services.log = [](std::string_view line) { debug_log(line); };
  services.user_data_folder = (app_data_dir() / "webview2").wstring();
  services.later = [handle = handle_](std::chrono::milliseconds delay, std::function<void()> task) {
    // Keeps itself until it has run.
    auto timer = std::make_shared<win::WindowTimer>(handle->tasks().window());
    timer->start(delay, [timer, task = std::move(task)]() mutable {
      task();
      timer.reset();
    });
  };
  services.state_changed = [handle = handle_](int state) {
    handle->set_overlay_on(state == static_cast<int>(win::WebHost::State::Ready));
  };
  PageHostBackend backend;
  backend.run_on_ui_thread = [handle = handle_](std::function<void()> task) {
    handle->run_on_main_thread(std::move(task));
  };
  backend.run_script = [this](const std::string& script) {
    if (host_) host_->run_script(script);
  };
  pages_ = std::make_unique<PageHost>(std::string(win::kPageOrigin),
                                      route_page_commands(*handle_, config_.granted_window_operations, command_),
                                      std::move(backend));
  handle_->set_pages(pages_.get());
  host_ = std::make_unique<win::WebHost>(std::move(services), *pages_);

  for (const auto& declared : config_.windows) {
    win::WindowHooks hooks;
    hooks.may_show = [this](const std::string& label) { return host_->may_show(label); };
    hooks.close_requested = [this](Window& window, bool& refuse) {
      WindowEvent event;
      event.kind = WindowEventKind::CloseRequested;
      if (window_event_) window_event_(window, event);
      refuse = event.refuse_close;
    };
    hooks.resized = [this](const std::string& label, RECT client) { host_->resized(label, client); };
    hooks.activated = [this](const std::string& label) { host_->activated(label); };
    auto made = win::NativeWindow::create(declared, std::move(hooks));
    if (auto* error = std::get_if<std::string>(&made)) return fail(*error);
    auto window = std::get<std::shared_ptr<win::NativeWindow>>(std::move(made));
    host_->add_window(window, declared.page);
    handle_->add_window(window);
    windows_.push_back(std::move(window));
  }
  return {};
}

std::string WinShell::run(const AppConfig& config) {
  if (!fatal_) return fatal_.error();
  config_ = config;
  win::become_dpi_aware();
  // The web views are COM objects of this thread, which is their UI thread.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  handle_ = std::make_shared<WinAppHandle>(GetCurrentThreadId());
  if (handle_->tasks().window() == nullptr) return "the task window could not be created: " + win::last_error_description();
  handle_->tasks().on_tasks = [this] { handle_->run_pending(); };
  handle_->tasks().on_exit = [this](int status) {
    handle_->run_pending();
    finish(status);
  };

  // The hand-over is taken from the wide command line rather than args_: main's narrow
  // arguments are in the ANSI code page, and the running instance reads UTF-8.
  auto outcome = win::SingleInstance::acquire(
      win::widen(config_.identifier), win::this_process_handover(),
      [this](const win::Handover& handover) {
        // Answered at once: the second start waits on this message, and showing the window
        // (looking for the runtime, telling the user) can take longer than it waits.
        handle_->later([this, handover] {
          if (activation_) activation_(*handle_, handover.args, handover.cwd);
        });
      },
      only_hand_over_ ? win::SingleInstance::Mode::HandOverOnly : win::SingleInstance::Mode::BecomeOrHandOver);
  if (std::holds_alternative<win::SingleInstance::HandedOver>(outcome) ||
      std::holds_alternative<win::SingleInstance::NoneRunning>(outcome)) {
    if (early_end_) early_end_();
    std::fflush(nullptr);
    ExitProcess(0);
  }
  if (auto* error = std::get_if<std::string>(&outcome)) return *error;
  instance_ = std::move(std::get<std::unique_ptr<win::SingleInstance>>(outcome));

  if (Status made = create_windows(); !made) return made.error();

  if (setup_) {
    if (Status set_up = setup_(*this); !set_up) return set_up.error();
  }
  // After the tray: looking for the runtime and starting its browser must not hold it up.
  host_->start();
  for (std::size_t i = 0; i < windows_.size() && i < config_.windows.size(); ++i) {
    if (config_.windows[i].visible) (void)windows_[i]->show();
  }

  MSG msg;
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) finish(static_cast<int>(msg.wParam));
    if (got < 0) return "the message loop failed: " + win::last_error_description();
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace

std::unique_ptr<AppShell> make_app_shell() { return std::make_unique<WinShell>(); }

}  // namespace velmora
