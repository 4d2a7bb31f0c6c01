// The desktop shell on Linux: GTK 3 windows hosting WebKitGTK 4.1 web views that show the
// embedded pages from the velmora:// scheme, the page bridge, the tray, single instance and
// exit. Everything that touches GTK runs on the main thread; other threads post closures.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "appdata/app_data.h"
#include "platform/linux/single_instance_socket.h"
#include "platform/linux/tray_appindicator.h"
#include "shell/bridge.h"
#include "shell/lifecycle.h"
#include "shell/platform.h"
#include "ui/embedded_pages.h"

namespace velmora {

namespace {

// Registered with the web context in create_web_context. It has to equal the scheme part of
// kOrigin, because serve_page and decide_policy compare page addresses with that whole prefix.
constexpr const char* kScheme = "velmora";
// The origin of the pages; it decides where local storage lives, so it must never change.
constexpr std::string_view kOrigin = "velmora://app/";
// The signal detail in create_web_context ("script-message-with-reply-received::velmora") spells
// this name out again. Change both together, or messages arrive on a channel that on_message is
// not connected to.
constexpr const char* kMessageChannel = "velmora";

// Takes over one reference and drops it at the end of the scope. The constructor adds no reference
// of its own, so pass it objects the caller owns, such as the result of a *_new call, and not
// borrowed ones. Copying is disabled because two owners would drop the same reference twice.
template <class T>
struct GObjectPtr {
  T* p = nullptr;
  GObjectPtr() = default;
  explicit GObjectPtr(T* raw) : p(raw) {}
  ~GObjectPtr() {
    if (p) g_object_unref(p);
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  T* get() const { return p; }
};

// Moves the closure to the heap, because it has to outlive this call, and hands it to GLib's
// default main context. The last callback deletes it once GLib is done with it. A thread that
// already owns the context runs the task before this returns, so do not call it while holding a
// lock the task needs.
void post_to_main(std::function<void()> task) {
  auto* owned = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Makes the task run once; G_SOURCE_CONTINUE would repeat it on every turn of the loop.
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The pages' own background colour. The window and its view show it from their first frame,
// so nothing light flashes while the web process starts and the page is not painted yet.
constexpr const char* kPageBackgroundCss = "window { background-color: #0a0a0a; }";
// The same colour as in kPageBackgroundCss: hex 0a is 10, and GdkRGBA wants fractions, so 10 / 255
// is about 0.039. Change the two together, or the window and its view differ while the page loads.
constexpr GdkRGBA kPageBackground{10 / 255.0, 10 / 255.0, 10 / 255.0, 1.0};

// The window and the web view paint separately, so each needs the colour. The provider is added to
// this window's style context alone, which keeps its own reference after ours is dropped here.
void paint_page_background(GtkWidget* window, WebKitWebView* view) {
  GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), kPageBackgroundCss, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  webkit_web_view_set_background_color(view, &kPageBackground);
}

// WebKit's own alert is titled with the page's address and follows the light theme; this one
// carries the window's title, stays over its window and follows the pages' dark look. Other
// dialog kinds keep WebKit's handling.
gboolean show_alert(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  // FALSE passes the dialog on to WebKit's default handling; TRUE at the end says it has been
  // dealt with.
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
  // This setting belongs to the whole application, so it stays on after the dialog has closed.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  // For a view that sits in no window this returns the topmost widget it finds, which need not be
  // a window, hence the type check on the next line.
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* owner = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  // The message goes in as an argument of "%s", so a percent sign in the page's text is not read
  // as a format.
  GtkWidget* box = gtk_message_dialog_new(owner, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s",
                                          webkit_script_dialog_get_message(dialog));
  const char* title = owner ? gtk_window_get_title(owner) : nullptr;
  gtk_window_set_title(GTK_WINDOW(box), title && *title ? title : "Velmora Sync");
  // Runs a nested main loop until the dialog is answered. Posted closures, timers and signals go
  // on being handled meanwhile, so other code of the shell can run before this returns.
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  return TRUE;
}

// Multiplies the work area by the monitor's scale. With scale 2, an area of 1920 x 1040 at x =
// 1920 becomes 3840 x 2080 at x = 3840. set_position takes logical pixels, so a position worked
// out from these values has to be divided by scale_factor first.
std::optional<Monitor> monitor_of(GdkMonitor* monitor) {
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  // GDK gives application (logical) pixels; the work area is reported in physical ones.
  Monitor m;
  m.scale_factor = scale > 0 ? scale : 1;
  m.x = area.x * m.scale_factor;
  m.y = area.y * m.scale_factor;
  m.width = area.width * m.scale_factor;
  m.height = area.height * m.scale_factor;
  return m;
}

// Expects tightly packed RGBA rows: a 32 pixel wide image has 32 * 4 = 128 bytes per row.
// g_bytes_new copies the pixels and the pixbuf keeps its own reference to that copy, so the image
// may go away afterwards. The caller owns the result and has to unref it.
GdkPixbuf* pixbuf_of(const RgbaImage& image) {
  auto* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                                image.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

class GtkShell;

// What the shell keeps for one window. Entries live in GtkShell::windows_ and are used on the main
// thread only. The widget pointers are borrowed, as GTK owns top-level windows. Both size limits
// are remembered because apply_geometry has to send them together.
struct ShellWindow {
  WindowConfig config;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::optional<LogicalSize> min_size;
  std::optional<LogicalSize> max_size;
};

// A handle that carries the label and no widget pointer. Each operation looks the window up again
// on the main thread, so the handle can be created and used on other threads without touching GTK
// there.
class GtkWindowRef final : public Window {
 public:
  GtkWindowRef(GtkShell* shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  std::string label() const override { return label_; }
  OpError unminimize() override;
  OpError show() override;
  OpError hide() override;
  OpError set_focus() override;
  OpError set_resizable(bool resizable) override;
  OpError set_maximizable(bool maximizable) override;
  OpError set_min_size(std::optional<LogicalSize> size) override;
  OpError set_max_size(std::optional<LogicalSize> size) override;
  OpError set_position(LogicalPosition position) override;
  OpError set_always_on_top(bool on_top) override;
  std::optional<Monitor> current_monitor() override;
  std::optional<Monitor> primary_monitor() override;

 private:
  OpError operate(std::function<OpError(ShellWindow&)> op);
  std::optional<Monitor> query(std::function<std::optional<Monitor>(ShellWindow&)> q);
  GtkShell* shell_;
  std::string label_;
};

// Lets the rest of the program reach the shell from any thread: window lookup goes through a
// locked set of labels, and the other calls are carried over to the main thread. The shell pointer
// is borrowed.
class GtkAppHandle final : public AppHandle {
 public:
  explicit GtkAppHandle(GtkShell* shell) : shell_(shell) {}
  std::shared_ptr<Window> get_window(std::string_view label) override;
  OpError emit(std::string_view event, const nlohmann::json& payload) override;
  void exit(int status) override;
  void run_on_main_thread(std::function<void()> task) override;

 private:
  GtkShell* shell_;
};

// Owns the windows, the tray and the single-instance claim. run() prepares them and enters the GTK
// loop; request_exit() ends that loop, and finish() then ends the process. windows_ belongs to the
// main thread, while labels_ repeats its keys under a mutex so that other threads can ask whether
// a window exists.
class GtkShell final : public AppShell, public SetupContext {
 public:
  std::string run(const AppConfig& config) override;

  // SetupContext
  std::shared_ptr<AppHandle> app() override { return handle_; }
  std::optional<RgbaImage> default_window_icon() override { return config_.default_window_icon; }
  OpError create_tray_icon(TrayIconOptions tray) override;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  bool has_window(std::string_view label) {
    std::lock_guard lock(labels_mutex_);
    return labels_.count(std::string(label)) > 0;
  }
  ShellWindow* find(std::string_view label) {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }
  // Runs the script in every window, hidden ones included. No callback is passed, so a script
  // error in a page is not reported back here.
  void emit_now(const std::string& script) {
    for (auto& [label, w] : windows_) {
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  }
  // Only stores the status and stops the loop. The clean-up happens in finish(), once gtk_main()
  // has returned in run(). Call it on the main thread while the loop is running.
  void request_exit(int status) {
    exit_status_ = status;
    gtk_main_quit();
  }
  void apply_geometry(ShellWindow& w);

 private:
  OpError create_web_context();
  OpError create_window(const WindowConfig& config);
  void start_listening_for_second_starts();
  [[noreturn]] void finish(int status);
  std::string answer_message(const std::string& text);

  static void serve_page(WebKitURISchemeRequest* request, gpointer self);
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer self);

  AppConfig config_;
  std::thread::id main_thread_;
  std::shared_ptr<GtkAppHandle> handle_;
  std::unique_ptr<SingleInstance> single_instance_;
  std::filesystem::path runtime_dir_;
  std::unique_ptr<TrayIcon> tray_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* first_view_ = nullptr;
  std::map<std::string, std::unique_ptr<ShellWindow>> windows_;
  std::mutex labels_mutex_;
  std::set<std::string> labels_;
  std::string startup_error_;
  int exit_status_ = 0;
};

// --- window operations -------------------------------------------------------------------

OpError GtkWindowRef::operate(std::function<OpError(ShellWindow&)> op) {
  // On the main thread the operation runs at once and its error reaches the caller. From another
  // thread the result is always "no error", even when the window turns out to be missing, so an
  // operation must not hold references to the caller's local variables: it may run after the
  // caller has moved on.
  if (shell_->on_main_thread()) {
    ShellWindow* w = shell_->find(label_);
    if (!w) return "window not found: " + label_;
    return op(*w);
  }
  // A caller on another thread does not wait for the window to change.
  post_to_main([shell = shell_, label = label_, op = std::move(op)] {
    if (ShellWindow* w = shell->find(label)) (void)op(*w);
  });
  return std::nullopt;
}

std::optional<Monitor> GtkWindowRef::query(std::function<std::optional<Monitor>(ShellWindow&)> q) {
  if (shell_->on_main_thread()) {
    ShellWindow* w = shell_->find(label_);
    return w ? q(*w) : std::nullopt;
  }
  // Shared between the caller and the posted task: a caller that gives up after two seconds
  // leaves, and the task may still set the value later. A promise on the caller's stack would be
  // gone by then.
  auto promise = std::make_shared<std::promise<std::optional<Monitor>>>();
  auto future = promise->get_future();
  post_to_main([shell = shell_, label = label_, q = std::move(q), promise] {
    ShellWindow* w = shell->find(label);
    promise->set_value(w ? q(*w) : std::nullopt);
  });
  // A main loop that has stopped must not hang the caller's thread.
  if (future.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return std::nullopt;
  return future.get();
}

OpError GtkWindowRef::unminimize() {
  return operate([](ShellWindow& w) -> OpError {
    gtk_window_deiconify(GTK_WINDOW(w.window));
    return std::nullopt;
  });
}

OpError GtkWindowRef::show() {
  return operate([](ShellWindow& w) -> OpError {
    gtk_widget_show(w.window);
    return std::nullopt;
  });
}

OpError GtkWindowRef::hide() {
  return operate([](ShellWindow& w) -> OpError {
    gtk_widget_hide(w.window);
    return std::nullopt;
  });
}

// gtk_window_present also shows a hidden window and restores a minimized one, so this does more
// than move the keyboard focus.
OpError GtkWindowRef::set_focus() {
  return operate([](ShellWindow& w) -> OpError {
    gtk_window_present(GTK_WINDOW(w.window));
    return std::nullopt;
  });
}

OpError GtkWindowRef::set_resizable(bool resizable) {
  return operate([resizable](ShellWindow& w) -> OpError {
    gtk_window_set_resizable(GTK_WINDOW(w.window), resizable);
    return std::nullopt;
  });
}

OpError GtkWindowRef::set_maximizable(bool maximizable) {
  return operate([maximizable](ShellWindow& w) -> OpError {
    // The allowed functions are a property of the native window, which exists only once the widget
    // is realized. Realizing does not show the window, and does nothing if it was done before.
    gtk_widget_realize(w.window);
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    if (!gdk) return std::string("the window has no native window");
    // GDK_FUNC_ALL together with other bits means "all but those".
    gdk_window_set_functions(gdk, maximizable ? GDK_FUNC_ALL
                                              : GdkWMFunction(GDK_FUNC_ALL | GDK_FUNC_MAXIMIZE));
    return std::nullopt;
  });
}

// An empty size removes the limit. The value is stored first, since apply_geometry reads both
// limits from the entry.
OpError GtkWindowRef::set_min_size(std::optional<LogicalSize> size) {
  return operate([shell = shell_, size](ShellWindow& w) -> OpError {
    w.min_size = size;
    shell->apply_geometry(w);
    return std::nullopt;
  });
}

OpError GtkWindowRef::set_max_size(std::optional<LogicalSize> size) {
  return operate([shell = shell_, size](ShellWindow& w) -> OpError {
    w.max_size = size;
    shell->apply_geometry(w);
    return std::nullopt;
  });
}

// Takes logical pixels and rounds to the nearest whole one, halves away from zero: 10.6 becomes 11
// and -10.5 becomes -11.
OpError GtkWindowRef::set_position(LogicalPosition position) {
  return operate([position](ShellWindow& w) -> OpError {
    gtk_window_move(GTK_WINDOW(w.window), static_cast<int>(std::lround(position.x)),
                    static_cast<int>(std::lround(position.y)));
    return std::nullopt;
  });
}

OpError GtkWindowRef::set_always_on_top(bool on_top) {
  return operate([on_top](ShellWindow& w) -> OpError {
    gtk_window_set_keep_above(GTK_WINDOW(w.window), on_top);
    return std::nullopt;
  });
}

std::optional<Monitor> GtkWindowRef::current_monitor() {
  return query([](ShellWindow& w) -> std::optional<Monitor> {
    // A window that has not been shown yet may have no native window, and without one GDK cannot
    // tell which monitor it is on.
    gtk_widget_realize(w.window);
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    if (!gdk) return std::nullopt;
    return monitor_of(gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk));
  });
}

std::optional<Monitor> GtkWindowRef::primary_monitor() {
  return query([](ShellWindow& w) -> std::optional<Monitor> {
    GdkDisplay* display = gtk_widget_get_display(w.window);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // Some displays name no primary monitor, Wayland among them. The monitor at the origin, or the
    // one nearest to it, stands in.
    if (!monitor) monitor = gdk_display_get_monitor_at_point(display, 0, 0);
    return monitor_of(monitor);
  });
}

// Each call replaces all hints set earlier, so both limits are sent every time; sending only the
// changed one would drop the other. With neither set, hints is 0 and the window has no limits from
// here. Fractions are rounded, so a minimum width of 300.5 becomes 301.
void GtkShell::apply_geometry(ShellWindow& w) {
  GdkGeometry geometry{};
  int hints = 0;
  if (w.min_size) {
    geometry.min_width = static_cast<int>(std::lround(w.min_size->width));
    geometry.min_height = static_cast<int>(std::lround(w.min_size->height));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (w.max_size) {
    geometry.max_width = static_cast<int>(std::lround(w.max_size->width));
    geometry.max_height = static_cast<int>(std::lround(w.max_size->height));
    hints |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &geometry, GdkWindowHints(hints));
}

// --- application handle ------------------------------------------------------------------

std::shared_ptr<Window> GtkAppHandle::get_window(std::string_view label) {
  // The set of labels is checked rather than windows_, because this may run on a thread that must
  // not read the map. A null result means that no window has been registered under the label.
  if (!shell_->has_window(label)) return nullptr;
  return std::make_shared<GtkWindowRef>(shell_, std::string(label));
}

OpError GtkAppHandle::emit(std::string_view event, const nlohmann::json& payload) {
  // The script text is built on the calling thread, while payload is certainly alive; the closure
  // carries only the finished string.
  run_on_main_thread([shell = shell_, script = event_script(event, payload)] { shell->emit_now(script); });
  return std::nullopt;
}

void GtkAppHandle::exit(int status) {
  run_on_main_thread([shell = shell_, status] { shell->request_exit(status); });
}

// On the main thread the task has finished when this returns, and it overtakes tasks that other
// threads have already queued. From elsewhere it is queued, and the caller does not learn when it
// ran.
void GtkAppHandle::run_on_main_thread(std::function<void()> task) {
  if (shell_->on_main_thread()) {
    task();
  } else {
    post_to_main(std::move(task));
  }
}

// --- pages and bridge --------------------------------------------------------------------

void GtkShell::serve_page(WebKitURISchemeRequest* request, gpointer) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string_view> bytes;
  std::string path;
  if (uri.substr(0, kOrigin.size()) == kOrigin) {
    path = std::string(uri.substr(kOrigin.size()));
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty()) path = "index.html";
    bytes = find_embedded_page(path);
    if (!bytes && path == "index.html") bytes = placeholder_index_page();
  }
  if (!bytes) {
    // uri still covers the whole C string from WebKit, so data() ends in a null and suits "%s".
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri.data());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes are static for the life of the program, so the stream can borrow them.
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(bytes->data(), bytes->size(), nullptr));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), bytes->size()));
  std::string type(mime_type_for(path));
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // The response takes ownership of these headers in set_http_headers, so they are not freed here.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Text and JSON pages state their encoding so that WebKit does not have to guess it; other types
  // keep the plain content type set above.
  if (type.rfind("text/", 0) == 0 || type == "application/json") {
    soup_message_headers_replace(headers, "Content-Type", (type + "; charset=utf-8").c_str());
  }
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean GtkShell::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
  // Requests for a new window, such as window.open or a link with a target, are dropped. TRUE
  // tells WebKit that the decision has been made here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && std::string_view(uri).substr(0, kOrigin.size()) == kOrigin) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// Names starting with kWindowCommandPrefix go to the window commands, limited to the operations
// granted in the configuration; the rest go to the program's own command handler. The handler is
// called directly, on the main thread, so a slow command holds up every window until it returns.
std::string GtkShell::answer_message(const std::string& text) {
  CommandHandler route = [this](std::string_view name, const nlohmann::json& args) -> CommandResult {
    if (name.substr(0, kWindowCommandPrefix.size()) == kWindowCommandPrefix) {
      return run_window_command(*handle_, name, args, config_.granted_window_operations);
    }
    if (!command_) return CommandResult::failure("unknown command: " + std::string(name));
    return command_(name, args);
  };
  return answer_page_message(text, route);
}

gboolean GtkShell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  std::string text;
  // A value that is not a string is passed on as empty text, so the page still gets an answer from
  // answer_message instead of waiting for one.
  if (jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = raw ? raw : "";
    g_free(raw);
  }
  std::string answer = shell->answer_message(text);
  JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  return TRUE;
}

// TRUE keeps the window open; FALSE leaves the request to GTK, whose default is to destroy the
// window. A handler that wants the window to stay has to set refuse_close, and can hide the window
// through the reference it is given.
gboolean GtkShell::on_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "velmora-label"));
  if (!label || !shell->window_event_) return FALSE;
  GtkWindowRef window(shell, label);
  WindowEvent event;
  event.kind = WindowEventKind::CloseRequested;
  shell->window_event_(window, event);
  return event.refuse_close ? TRUE : FALSE;
}

// --- start-up ----------------------------------------------------------------------------

OpError GtkShell::create_web_context() {
  // Local storage must live in the same place from one start (and version) to the next.
  const auto data = app_data_dir() / "webdata";
  // The path strings are read while the manager is being created, so both locals have to live
  // until then.
  const auto cache = app_data_dir() / "webcache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  if (!manager) return std::string("cannot create the web data manager");
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  // The context holds its own reference to the manager, so ours can go.
  g_object_unref(manager);
  if (!context_) return std::string("cannot create the web context");
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_, kScheme, serve_page, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Pages from a scheme that WebKit does not count as secure are refused features reserved for
  // secure origins. The next call lets requests to the scheme take part in CORS.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  content_ = webkit_user_content_manager_new();
  // Injected at document start, so the bridge is in place before the page's own scripts run, and
  // in the top frame only, so embedded frames do not get it.
  std::string script(bridge_script());
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, user_script);
  webkit_user_script_unref(user_script);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_, kMessageChannel,
                                                                               nullptr)) {
    return std::string("cannot register the page message channel");
  }
  g_signal_connect(content_, "script-message-with-reply-received::velmora", G_CALLBACK(on_message), this);
  return std::nullopt;
}

// Builds the window hidden, attaches the view and its signal handlers, starts the page load and
// then shows or realizes the window. It is entered in labels_ and windows_ last, so a window that
// failed on the way cannot be found by its label.
OpError GtkShell::create_window(const WindowConfig& config) {
  auto w = std::make_unique<ShellWindow>();
  w->config = config;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return "cannot create the window " + config.label;
  w->window = window;
  // on_delete receives only the widget and reads the label back from it. GTK frees the copy
  // together with the window.
  g_object_set_data_full(G_OBJECT(window), "velmora-label", g_strdup(config.label.c_str()), g_free);
  GtkWindow* gw = GTK_WINDOW(window);
  gtk_window_set_title(gw, config.title.c_str());
  const int width = static_cast<int>(config.width);
  const int height = static_cast<int>(config.height);
  gtk_window_set_default_size(gw, width, height);
  // A window that is not resizable takes its content's requested size.
  gtk_widget_set_size_request(window, width, height);
  gtk_window_set_resizable(gw, config.resizable);
  if (config.centered) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(gw, config.decorations);
  gtk_window_set_deletable(gw, config.closable);
  gtk_window_set_skip_taskbar_hint(gw, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(gw, config.skip_taskbar);
  gtk_window_set_keep_above(gw, config.always_on_top);
  // Both settings are needed: the first keeps the window from taking the focus when it appears,
  // the second tells the window manager not to give it the keyboard later, for example on a click.
  if (!config.focused) {
    gtk_window_set_focus_on_map(gw, FALSE);
    gtk_window_set_accept_focus(gw, FALSE);
  }
  // A limit counts only when both its width and its height are configured; one alone is ignored.
  if (config.min_width && config.min_height) w->min_size = LogicalSize{*config.min_width, *config.min_height};
  if (config.max_width && config.max_height) w->max_size = LogicalSize{*config.max_width, *config.max_height};
  if (w->min_size || w->max_size) apply_geometry(*w);
  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    // The visual has to be chosen before the window is realized. If the screen offers none with an
    // alpha channel, the window keeps its default one and is not see-through.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
  }

  // Both windows share one web process and one set of web data.
  GtkWidget* view = first_view_ ? webkit_web_view_new_with_related_view(first_view_)
                                : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                          "user-content-manager", content_, nullptr));
  if (!view) return "cannot create the web view of " + config.label;
  w->view = WEBKIT_WEB_VIEW(view);
  // A related view shares the first one's settings and content manager, with the bridge script and
  // message channel, so this is done once.
  if (!first_view_) {
    first_view_ = w->view;
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  }
  if (config.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  } else {
    paint_page_background(window, w->view);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), this);
  g_signal_connect(view, "script-dialog", G_CALLBACK(show_alert), nullptr);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  if (config_.default_window_icon) {
    if (GdkPixbuf* icon = pixbuf_of(*config_.default_window_icon)) {
      gtk_window_set_icon(gw, icon);
      g_object_unref(icon);
    }
  }
  webkit_web_view_load_uri(w->view, (std::string(kOrigin) + config.page).c_str());
  if (config.visible) {
    gtk_widget_show(window);
    if (config.focused) gtk_window_present(gw);
  } else {
    // Gives a hidden window its native window now, without showing it.
    gtk_widget_realize(window);
  }
  {
    // The label may become visible to other threads before windows_ has the entry. That does no
    // harm: whatever they post runs on the main thread only after this function has returned.
    std::lock_guard lock(labels_mutex_);
    labels_.insert(config.label);
  }
  windows_[config.label] = std::move(w);
  return std::nullopt;
}

// Called from the setup step, after run() has filled in runtime_dir_, handle_ and config_. The
// tray's file sits next to the ".sock" file and differs only in its ending. On an error tray_ is
// left as it was.
OpError GtkShell::create_tray_icon(TrayIconOptions tray) {
  auto created = TrayIcon::create(std::move(tray), handle_, runtime_dir_ / (config_.identifier + ".tray"));
  if (auto* error = std::get_if<std::string>(&created)) return *error;
  tray_ = std::move(std::get<std::unique_ptr<TrayIcon>>(created));
  return std::nullopt;
}

void GtkShell::start_listening_for_second_starts() {
  single_instance_->watch([this](Handover handover) {
    if (activation_) activation_(*handle_, handover.args, handover.cwd);
  });
}

// The exit step goes first, while the tray, the windows and the single-instance claim are still in
// place. _exit() runs no destructors and flushes no stdio buffers, so whatever has to be undone or
// written out must be done here by hand.
void GtkShell::finish(int status) {
  if (exit_step_) exit_step_();
  if (tray_) tray_->remove();
  for (auto& [label, w] : windows_) gtk_widget_hide(w->window);
  if (single_instance_) single_instance_->release();
  // Let the hides reach the display before the process goes.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  std::fflush(nullptr);
  // The listener and timer threads are never joined; ending here keeps static destructors
  // from running under them.
  ::_exit(status);
}

// Returns only when the start failed, with the text of the error. A second start that has handed
// over its arguments, or found no program to hand them to, ends the process with status 0, and a
// normal run ends it in finish().
std::string GtkShell::run(const AppConfig& config) {
  if (fatal_) return *fatal_;
  config_ = config;
  // Set before the handle exists, because on_main_thread() compares with it. run() therefore has
  // to be called on the thread that is to own GTK.
  main_thread_ = std::this_thread::get_id();
  handle_ = std::make_shared<GtkAppHandle>(this);

  // The single-instance check comes before the display so that a second start never opens a
  // window, and works even where there is no display.
  auto dir = single_instance_dir();
  if (auto* error = std::get_if<std::string>(&dir)) return *error;
  runtime_dir_ = std::get<std::filesystem::path>(dir);
  Handover mine;
  mine.args = args_;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd)) mine.cwd = cwd;
  auto outcome = SingleInstance::acquire(
      runtime_dir_ / (config_.identifier + ".sock"), mine,
      only_hand_over_ ? SingleInstance::Mode::HandOverOnly : SingleInstance::Mode::BecomeOrHandOver);
  if (auto* error = std::get_if<std::string>(&outcome)) return *error;
  if (std::holds_alternative<SingleInstance::HandedOver>(outcome) ||
      std::holds_alternative<SingleInstance::NoneRunning>(outcome)) {
    std::fflush(nullptr);
    ::_exit(0);
  }
  single_instance_ = std::move(std::get<std::unique_ptr<SingleInstance>>(outcome));

  // Under Wayland the windows go through Xwayland whenever it is there: only X11 lets a
  // program place its overlay, keep it above the others and out of the taskbar.
  const char* x_display = std::getenv("DISPLAY");
  // An empty DISPLAY counts as none. The list of backends has to be set before gtk_init_check
  // opens the display, and is tried in the order given.
  const bool has_x_display = x_display != nullptr && *x_display != '\0';
  gdk_set_allowed_backends(has_x_display ? "x11" : "wayland,x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    single_instance_->release();
    return "cannot open the display (is DISPLAY set?)";
  }
  // A termination signal ends the program as "Quit" does, so that the end still runs: keys
  // the pad holds are let go of and the keymap is put back.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    // GLib calls this from the main loop and not inside the signal handler, so it may use GTK. The
    // source is kept: removing it would restore the default action, and a second signal would then
    // kill the process in the middle of its clean-up.
    g_unix_signal_add(
        signal_number,
        [](gpointer self) -> gboolean {
          static_cast<GtkShell*>(self)->request_exit(0);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  if (!has_x_display) {
    debug_log("WARNING: no X display (a Wayland session without Xwayland): the layer overlay "
              "cannot be placed or kept above other windows, and key input through XTest is "
              "not available.");
  }
  g_set_prgname(config_.identifier.c_str());
  g_set_application_name(config_.product_name.c_str());
  if (config_.default_window_icon) {
    if (GdkPixbuf* icon = pixbuf_of(*config_.default_window_icon)) {
      gtk_window_set_default_icon(icon);
      g_object_unref(icon);
    }
  }
  if (auto error = create_web_context()) {
    single_instance_->release();
    return *error;
  }
  start_listening_for_second_starts();

  // Windows and setup wait for the first idle moment of the loop, so that gtk_main_quit(), called
  // here on an error or by an exit request during setup, has a running loop to end. The windows
  // come before setup, which can therefore look them up by label.
  g_idle_add(
      [](gpointer self) -> gboolean {
        auto* shell = static_cast<GtkShell*>(self);
        for (const auto& window : shell->config_.windows) {
          if (auto error = shell->create_window(window)) {
            // The callback cannot return an error to run(), so the text is left here and checked
            // after the loop.
            shell->startup_error_ = *error;
            gtk_main_quit();
            return G_SOURCE_REMOVE;
          }
        }
        if (shell->setup_) {
          if (auto error = shell->setup_(*shell)) {
            shell->startup_error_ = "setup failed: " + *error;
            gtk_main_quit();
          }
        }
        return G_SOURCE_REMOVE;
      },
      this);
  gtk_main();
  // A failed start goes back to the caller with its text and does not pass through finish(), so
  // the exit step is not run for it.
  if (!startup_error_.empty()) {
    for (auto& [label, w] : windows_) gtk_widget_hide(w->window);
    if (single_instance_) single_instance_->release();
    return startup_error_;
  }
  finish(exit_status_);
}

}  // namespace

std::unique_ptr<AppShell> make_app_shell() { return std::make_unique<GtkShell>(); }

}  // namespace velmora
