#pragma once
// The desktop shell on Linux, shared by its parts: GTK 3 windows (shell_gtk_windows.cpp),
// the WebKitGTK 4.1 glue of the page host: the velmora:// scheme, the navigation policy and
// the message channel (shell_gtk_pages.cpp), and start-up, the tray, single instance and exit
// (shell_gtk_run.cpp). Everything that touches GTK runs on the main thread; other threads
// post closures.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "platform/linux/single_instance_socket.h"
#include "platform/linux/tray_status_notifier.h"
#include "shell/app_shell.h"
#include "shell/page_host.h"

namespace velmora::gtk_shell {

inline constexpr const char* kScheme = "velmora";
// The origin of the pages; it decides where local storage lives, so it must never change.
inline constexpr std::string_view kOrigin = "velmora://app/";
inline constexpr const char* kMessageChannel = "velmora";

// Owns one reference to a GObject kept beyond one scope (locals use g_autoptr).
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  explicit GObjectPtr(T* owned) : p_(owned) {}
  ~GObjectPtr() { reset(); }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  void reset(T* owned = nullptr) {
    if (p_) g_object_unref(p_);
    p_ = owned;
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Runs the task on the main loop's thread at its next turn.
void post_to_main(std::function<void()> task);

// A new pixbuf holding a copy of the image (transfer full).
GdkPixbuf* pixbuf_of(const RgbaImage& image);

class GtkShell;

struct ShellWindow {
  WindowConfig config;
  // Owned by GTK as a toplevel; the view is owned by the window it sits in.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::optional<LogicalSize> min_size;
  std::optional<LogicalSize> max_size;
};

class GtkWindowRef final : public Window {
 public:
  GtkWindowRef(GtkShell* shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  std::string label() const override { return label_; }
  Status unminimize() override;
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Status set_resizable(bool resizable) override;
  Status set_maximizable(bool maximizable) override;
  Status set_min_size(std::optional<LogicalSize> size) override;
  Status set_max_size(std::optional<LogicalSize> size) override;
  Status set_position(LogicalPosition position) override;
  Status set_always_on_top(bool on_top) override;
  std::optional<Monitor> current_monitor() override;
  std::optional<Monitor> primary_monitor() override;

 private:
  Status operate(std::function<Status(ShellWindow&)> op);
  std::optional<Monitor> query(std::function<std::optional<Monitor>(ShellWindow&)> q);
  GtkShell* shell_;
  std::string label_;
};

class GtkAppHandle final : public AppHandle {
 public:
  explicit GtkAppHandle(GtkShell* shell) : shell_(shell) {}
  std::shared_ptr<Window> get_window(std::string_view label) override;
  Status emit(std::string_view event, const nlohmann::json& payload) override;
  void exit(int status) override;
  void run_on_main_thread(std::function<void()> task) override;
  std::unique_ptr<MainLoopTimer> make_main_loop_timer() override;

 private:
  GtkShell* shell_;
};

// One GLib timeout source at a time, on the default main context that GTK runs.
class GlibMainLoopTimer final : public MainLoopTimer {
 public:
  GlibMainLoopTimer() = default;
  GlibMainLoopTimer(const GlibMainLoopTimer&) = delete;
  GlibMainLoopTimer& operator=(const GlibMainLoopTimer&) = delete;
  ~GlibMainLoopTimer() override {
    if (source_ != 0) g_source_remove(source_);
  }
  void start(std::chrono::milliseconds delay, std::function<void()> task) override {
    if (source_ != 0) g_source_remove(source_);
    task_ = std::move(task);
    source_ = g_timeout_add(static_cast<guint>(delay.count()), &GlibMainLoopTimer::fire, this);
  }

 private:
  static gboolean fire(gpointer data) {
    auto* self = static_cast<GlibMainLoopTimer*>(data);
    self->source_ = 0;
    // The task may start the timer again.
    std::function<void()> task = std::move(self->task_);
    if (task) task();
    return G_SOURCE_REMOVE;
  }

  guint source_ = 0;
  std::function<void()> task_;
};

class GtkShell final : public AppShell, public SetupContext {
 public:
  std::string run(const AppConfig& config) override;

  // SetupContext
  std::shared_ptr<AppHandle> app() override { return handle_; }
  std::optional<RgbaImage> default_window_icon() override { return config_.default_window_icon; }
  Status create_tray_icon(TrayIconOptions tray) override;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  bool has_window(std::string_view label) {
    std::lock_guard lock(labels_mutex_);
    return labels_.count(std::string(label)) > 0;
  }
  ShellWindow* find(std::string_view label) {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }
  void emit_now(const std::string& script);
  PageHost& pages() { return *pages_; }
  void request_exit(int status) {
    exit_status_ = status;
    gtk_main_quit();
  }
  void apply_geometry(ShellWindow& w);
  // The token of the second start being handled, empty at other times.
  const std::string& activation_token() const { return activation_token_; }

 private:
  // Windows.
  Status create_window(const WindowConfig& config);
  void hide_all_windows();
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer self);
  // The desktop's text scale changed while the program runs: the pages have been zoomed anew.
  static void on_text_scale_changed(GdkScreen*, GParamSpec*, gpointer self);
  void fit_to_text_scale(ShellWindow& w);
  static void on_gdk_event(GdkEvent* event, gpointer self);

  // Pages.
  Status create_web_context();
  static void serve_page(WebKitURISchemeRequest* request, gpointer self);
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);

  // Run and finish.
  void start_listening_for_second_starts();
  [[noreturn]] void finish(int status);

  AppConfig config_;
  std::thread::id main_thread_;
  std::shared_ptr<GtkAppHandle> handle_;
  std::unique_ptr<PageHost> pages_;
  std::unique_ptr<SingleInstance> single_instance_;
  std::filesystem::path runtime_dir_;
  std::unique_ptr<TrayIcon> tray_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  WebKitWebView* first_view_ = nullptr;
  std::map<std::string, std::unique_ptr<ShellWindow>> windows_;
  std::mutex labels_mutex_;
  std::set<std::string> labels_;
  std::string startup_error_;
  std::string activation_token_;
  int exit_status_ = 0;
};

}  // namespace velmora::gtk_shell
