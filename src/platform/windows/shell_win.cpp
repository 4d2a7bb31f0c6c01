// The Windows shell: a message loop with the tray, single instance and the program's handlers.
// The two web windows need a web view host that this build does not have yet, so no window
// exists: every lookup answers "none" and the handlers' window work does nothing.
#include <windows.h>

#include <deque>
#include <mutex>

#include "appdata/app_data.h"
#include "platform/windows/main_loop_timer_win.h"
#include "platform/windows/single_instance_win.h"
#include "platform/windows/tray_win.h"
#include "platform/windows/wide_text.h"
#include "shell/platform.h"

namespace velmora {
namespace {

constexpr UINT kRunTasks = WM_APP + 10;
constexpr UINT kExit = WM_APP + 11;

class WinShell;

class WinAppHandle final : public AppHandle {
 public:
  explicit WinAppHandle(DWORD main_thread) : main_thread_(main_thread) {}

  std::shared_ptr<Window> get_window(std::string_view) override { return nullptr; }
  // Events go to the windows' pages; there are none to deliver to.
  Status emit(std::string_view, const nlohmann::json&) override { return {}; }
  void exit(int status) override { PostThreadMessageW(main_thread_, kExit, static_cast<WPARAM>(status), 0); }

  void run_on_main_thread(std::function<void()> task) override {
    if (GetCurrentThreadId() == main_thread_) {
      task();
      return;
    }
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    PostThreadMessageW(main_thread_, kRunTasks, 0, 0);
  }

  std::unique_ptr<MainLoopTimer> make_main_loop_timer() override {
    return std::make_unique<win::WindowTimer>(timer_window_);
  }

  // A window of the main thread for the timers; set before the setup step runs.
  void set_timer_window(HWND window) { timer_window_ = window; }

  void run_pending() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard lock(mutex_);
      now.swap(tasks_);
    }
    for (auto& task : now) task();
  }

 private:
  DWORD main_thread_;
  HWND timer_window_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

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
    instance_.reset();
    // The listener thread runs until the process ends; nothing waits for it.
    std::fflush(nullptr);
    ExitProcess(static_cast<UINT>(status));
  }

  AppConfig config_;
  std::shared_ptr<WinAppHandle> handle_;
  std::unique_ptr<win::SingleInstance> instance_;
  std::unique_ptr<win::TrayIcon> tray_;
};

std::string WinShell::run(const AppConfig& config) {
  if (!fatal_) return fatal_.error();
  config_ = config;
  // The thread's message queue must exist before any other thread posts to it.
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  handle_ = std::make_shared<WinAppHandle>(GetCurrentThreadId());

  // The hand-over is taken from the wide command line rather than args_: main's narrow
  // arguments are in the ANSI code page, and the running instance reads UTF-8.
  auto outcome = win::SingleInstance::acquire(
      win::widen(config_.identifier), win::this_process_handover(),
      [this](const win::Handover& handover) {
        if (activation_) activation_(*handle_, handover.args, handover.cwd);
      },
      only_hand_over_ ? win::SingleInstance::Mode::HandOverOnly : win::SingleInstance::Mode::BecomeOrHandOver);
  if (std::holds_alternative<win::SingleInstance::HandedOver>(outcome) ||
      std::holds_alternative<win::SingleInstance::NoneRunning>(outcome)) {
    std::fflush(nullptr);
    ExitProcess(0);
  }
  if (auto* error = std::get_if<std::string>(&outcome)) return *error;
  instance_ = std::move(std::get<std::unique_ptr<win::SingleInstance>>(outcome));
  // The instance window is a message-only window of this thread that lives until the end.
  handle_->set_timer_window(instance_->window());

  if (setup_) {
    if (Status set_up = setup_(*this); !set_up) return set_up.error();
  }

  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) finish(static_cast<int>(msg.wParam));
    if (got < 0) return "the message loop failed: " + win::last_error_description();
    if (msg.hwnd == nullptr && msg.message == kRunTasks) {
      handle_->run_pending();
      continue;
    }
    if (msg.hwnd == nullptr && msg.message == kExit) {
      handle_->run_pending();
      finish(static_cast<int>(msg.wParam));
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace

std::unique_ptr<AppShell> make_app_shell() { return std::make_unique<WinShell>(); }

}  // namespace velmora
