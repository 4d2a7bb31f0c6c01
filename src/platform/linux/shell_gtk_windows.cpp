// The shell's windows: each a GTK toplevel holding one web view, operated from any thread.
#include <algorithm>
#include <cmath>
#include <future>

#include "platform/linux/shell_gtk.h"
#include "platform/linux/shell_gtk_announcer.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace velmora::gtk_shell {

namespace {

// Converts GDK's work area to physical pixels by multiplying position and size with the scale
// factor: an area of 1920 by 1040 at scale 2 becomes 3840 by 2080. A null monitor gives nullopt,
// so callers can pass on a failed lookup unchecked.
std::optional<Monitor> monitor_of(GdkMonitor* monitor) {
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  // GDK gives application (logical) pixels; the work area is reported in physical ones.
  Monitor m;
  // A scale of zero or less would wipe out the whole area in the products below, so it counts as
  // 1.
  m.scale_factor = scale > 0 ? scale : 1;
  m.x = area.x * m.scale_factor;
  m.y = area.y * m.scale_factor;
  m.width = area.width * m.scale_factor;
  m.height = area.height * m.scale_factor;
  return m;
}

// Where each of the program's toplevels keeps its label.
constexpr const char* kLabelKey = "velmora-label";

// The windows' sizes are those of a design drawn for text scale 1. WebKit zooms every page by
// the desktop's text scale, which GTK keeps as the screen's font resolution over 96 dpi
// (GDK_DPI_SCALE, Xft/DPI and GNOME's text-scaling-factor all end up there), so the windows
// grow by the same factor and the pages look as designed, only larger.
double desktop_text_scale(GtkWidget* widget) {
  GdkScreen* screen = gtk_widget_get_screen(widget);
  const double dpi = screen ? gdk_screen_get_resolution(screen) : -1.0;
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

bool work_area_of(GtkWidget* window, GdkRectangle& area) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* gdk = gtk_widget_get_window(window)) monitor = gdk_display_get_monitor_at_window(display, gdk);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return false;
  gdk_monitor_get_workarea(monitor, &area);
  return area.width > 0 && area.height > 0;
}

struct TextScaledSize {
  int width = 0;
  int height = 0;
  // What the page is zoomed back by when the grown window would be wider than the screen.
  double page_zoom = 1.0;
};

// A window grown wider than the work area would cut the page sideways, so it grows only as far
// as the width allows and the page is zoomed back to match; one grown taller stops at the work
// area, and the page scrolls up and down. At text scale 1 the design sizes stand as they are.
TextScaledSize text_scaled_size(GtkWidget* window, double width, double height) {
  const double text = desktop_text_scale(window);
  TextScaledSize size{static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)), 1.0};
  if (std::abs(text - 1.0) < 1e-3) return size;
  double factor = text;
  GdkRectangle area{};
  const bool bounded = work_area_of(window, area);
  if (bounded && width * factor > area.width) factor = std::max(std::min(text, 1.0), area.width / width);
  size.width = static_cast<int>(std::lround(width * factor));
  size.height = static_cast<int>(std::lround(height * factor));
  if (bounded && size.height > area.height) size.height = area.height;
  size.page_zoom = factor / text;
  return size;
}

// The pages' own background colour. The window and its view show it from their first frame,
// so nothing light flashes while the web process starts and the page is not painted yet.
constexpr const char* kPageBackgroundCss = "window { background-color: #0a0a0a; }";
// Has to stay the same colour as the CSS above: 0x0a is 10, hence 10 / 255 for each channel.
constexpr GdkRGBA kPageBackground{10 / 255.0, 10 / 255.0, 10 / 255.0, 1.0};

// Colours both layers, since the window can show before its view has drawn anything. The style
// context keeps its own reference to the provider, so dropping the local one on return is fine.
void paint_page_background(GtkWidget* window, WebKitWebView* view) {
  g_autoptr(GtkCssProvider) css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kPageBackgroundCss, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  webkit_web_view_set_background_color(view, &kPageBackground);
}

// WebKit's own alert is titled with the page's address and follows the light theme; this one
// carries the window's title, stays over its window and follows the pages' dark look. Other
// dialog kinds keep WebKit's handling.
// A window without a title of its own (the layer overlay) is named for assistive technology
// after what its page shows, so that a screen reader does not meet an unnamed frame.
void name_window_after_page(WebKitWebView* view, GParamSpec*, gpointer window) {
  // The title can still be null or empty while a page loads; the name set earlier then stays.
  const char* title = webkit_web_view_get_title(view);
  AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(window));
  if (accessible && title && *title) atk_object_set_name(accessible, title);
}

gboolean show_alert(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* owner = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  GtkWidget* box = gtk_message_dialog_new(owner, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s",
                                          webkit_script_dialog_get_message(dialog));
  const char* title = owner ? gtk_window_get_title(owner) : nullptr;
  gtk_window_set_title(GTK_WINDOW(box), title && *title ? title : "Velmora Sync");
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  return TRUE;
}

// The X server time in a launcher's startup id ("..._TIME<n>"), read as GTK reads it; the
// current time when the token carries none.
guint32 token_time(const std::string& token) {
  const auto at = token.rfind("_TIME");
  if (at == std::string::npos) return GDK_CURRENT_TIME;
  guint64 time = 0;
  std::size_t i = at + 5;
  for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
    time = time * 10 + static_cast<guint64>(token[i] - '0');
    if (time > G_MAXUINT32) return GDK_CURRENT_TIME;
  }
  return i == at + 5 ? GDK_CURRENT_TIME : static_cast<guint32>(time);
}

// A desktop that prevents focus stealing gives the focus to a window brought up for a second
// start only when it comes with the token the launcher made for that start: as the startup
// id (with its time) on X11, as the activation token on Wayland, as GTK does for the first
// window of a start.
void announce_activation(ShellWindow& w, const std::string& token) {
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gtk_widget_get_display(w.window);
  if (GDK_IS_WAYLAND_DISPLAY(display)) gdk_wayland_display_set_startup_notification_id(display, token.c_str());
#endif
  gtk_window_set_startup_id(GTK_WINDOW(w.window), token.c_str());
}

}  // namespace

// Moves the task to the heap because it may outlive this call. On a thread that owns the default
// context it runs before the return; otherwise it is queued for the main loop. GLib calls the
// second lambda once it is finished with the source, which frees the task.
void post_to_main(std::function<void()> task) {
  auto* owned = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // One run per post: without this the source would stay and call the task again and again.
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The bytes are a copy that the pixbuf holds a reference to, so the image may go away afterwards.
// Rows are packed RGBA without padding: a width of 32 gives a row stride of 128 bytes.
GdkPixbuf* pixbuf_of(const RgbaImage& image) {
  g_autoptr(GBytes) bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  return gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                   image.width * 4);
}

// --- window operations -------------------------------------------------------------------

Status GtkWindowRef::operate(std::function<Status(ShellWindow&)> op) {
  // On the main thread the operation runs at once and its own result comes back. Elsewhere the
  // returned success means just that the work was queued: a missing window or a failing operation
  // goes unreported.
  if (shell_->on_main_thread()) {
    ShellWindow* w = shell_->find(label_);
    if (!w) return fail("window not found: " + label_);
    return op(*w);
  }
  // A caller on another thread does not wait for the window to change.
  post_to_main([shell = shell_, label = label_, op = std::move(op)] {
    if (ShellWindow* w = shell->find(label)) (void)op(*w);
  });
  return {};
}

// Unlike operate, this has to wait on other threads because the caller needs the answer. The main
// thread must take the direct branch: waiting there would block the very loop that is to fulfil
// the promise.
std::optional<Monitor> GtkWindowRef::query(std::function<std::optional<Monitor>(ShellWindow&)> q) {
  if (shell_->on_main_thread()) {
    ShellWindow* w = shell_->find(label_);
    return w ? q(*w) : std::nullopt;
  }
  // Shared with the task, so that a reply arriving after the caller has timed out still has a
  // promise to write to.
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

Status GtkWindowRef::unminimize() {
  return operate([](ShellWindow& w) -> Status {
    gtk_window_deiconify(GTK_WINDOW(w.window));
    return {};
  });
}

Status GtkWindowRef::show() {
  return operate([shell = shell_](ShellWindow& w) -> Status {
    // A hidden window gets the launcher's time before it maps, which is when a window
    // manager decides whether a new window takes the focus; the map drops the startup id
    // itself again, so focusing announces it once more.
    if (!shell->activation_token().empty() && !gtk_widget_get_visible(w.window)) {
      announce_activation(w, shell->activation_token());
    }
    gtk_widget_show(w.window);
    return {};
  });
}

Status GtkWindowRef::hide() {
  return operate([](ShellWindow& w) -> Status {
    gtk_widget_hide(w.window);
    return {};
  });
}

Status GtkWindowRef::set_focus() {
  return operate([shell = shell_](ShellWindow& w) -> Status {
    const std::string& token = shell->activation_token();
    if (token.empty()) {
      gtk_window_present(GTK_WINDOW(w.window));
      return {};
    }
    announce_activation(w, token);
    gtk_window_present_with_time(GTK_WINDOW(w.window), token_time(token));
    return {};
  });
}

Status GtkWindowRef::set_resizable(bool resizable) {
  return operate([resizable](ShellWindow& w) -> Status {
    gtk_window_set_resizable(GTK_WINDOW(w.window), resizable);
    return {};
  });
}

Status GtkWindowRef::set_maximizable(bool maximizable) {
  return operate([maximizable](ShellWindow& w) -> Status {
    // The functions are set on the native window, which exists only once the widget is realized;
    // this makes it work before the first show.
    gtk_widget_realize(w.window);
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    if (!gdk) return fail("the window has no native window");
    // GDK_FUNC_ALL together with other bits means "all but those".
    gdk_window_set_functions(gdk, maximizable ? GDK_FUNC_ALL
                                              : GdkWMFunction(GDK_FUNC_ALL | GDK_FUNC_MAXIMIZE));
    return {};
  });
}

// Stores the limit first, because apply_geometry rebuilds the hints from both stored limits.
// Passing nullopt removes the minimum and leaves the maximum as it was.
Status GtkWindowRef::set_min_size(std::optional<LogicalSize> size) {
  return operate([shell = shell_, size](ShellWindow& w) -> Status {
    w.min_size = size;
    shell->apply_geometry(w);
    return {};
  });
}

// The counterpart of set_min_size: the stored minimum is sent again along with the new maximum.
Status GtkWindowRef::set_max_size(std::optional<LogicalSize> size) {
  return operate([shell = shell_, size](ShellWindow& w) -> Status {
    w.max_size = size;
    shell->apply_geometry(w);
    return {};
  });
}

Status GtkWindowRef::set_position(LogicalPosition position) {
  return operate([position](ShellWindow& w) -> Status {
    // Rounds to the nearest whole pixel, halves away from zero: 10.5 becomes 11 and -10.5 becomes
    // -11, where a plain cast would give 10 and -10.
    gtk_window_move(GTK_WINDOW(w.window), static_cast<int>(std::lround(position.x)),
                    static_cast<int>(std::lround(position.y)));
    return {};
  });
}

Status GtkWindowRef::set_always_on_top(bool on_top) {
  return operate([on_top](ShellWindow& w) -> Status {
    gtk_window_set_keep_above(GTK_WINDOW(w.window), on_top);
    return {};
  });
}

std::optional<Monitor> GtkWindowRef::current_monitor() {
  return query([](ShellWindow& w) -> std::optional<Monitor> {
    gtk_widget_realize(w.window);
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    if (!gdk) return std::nullopt;
    auto monitor = monitor_of(gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk));
    if (monitor) monitor->text_scale = desktop_text_scale(w.window);
    return monitor;
  });
}

std::optional<Monitor> GtkWindowRef::primary_monitor() {
  return query([](ShellWindow& w) -> std::optional<Monitor> {
    GdkDisplay* display = gtk_widget_get_display(w.window);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // Without a primary (common under plain X servers), the first monitor stands in.
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    auto found = monitor_of(monitor);
    if (found) found->text_scale = desktop_text_scale(w.window);
    return found;
  });
}

void GtkShell::apply_geometry(ShellWindow& w) {
  GdkGeometry geometry{};
  int hints = 0;
  if (w.min_size) {
    const TextScaledSize min = text_scaled_size(w.window, w.min_size->width, w.min_size->height);
    geometry.min_width = min.width;
    geometry.min_height = min.height;
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (w.max_size) {
    const TextScaledSize max = text_scaled_size(w.window, w.max_size->width, w.max_size->height);
    geometry.max_width = max.width;
    geometry.max_height = max.height;
    hints |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &geometry, GdkWindowHints(hints));
}

// --- application handle ------------------------------------------------------------------

std::shared_ptr<Window> GtkAppHandle::get_window(std::string_view label) {
  // The handle carries the label, not the window, so each later operation looks it up again and
  // copes with a window that has gone since.
  if (!shell_->has_window(label)) return nullptr;
  return std::make_shared<GtkWindowRef>(shell_, std::string(label));
}

Status GtkAppHandle::emit(std::string_view event, const nlohmann::json& payload) {
  shell_->pages().emit(event, payload);
  return {};
}

void GtkAppHandle::exit(int status) {
  run_on_main_thread([shell = shell_, status] { shell->request_exit(status); });
}

std::unique_ptr<MainLoopTimer> GtkAppHandle::make_main_loop_timer() {
  return std::make_unique<GlibMainLoopTimer>();
}

// On the main thread the task finishes before this returns, so its effects are visible to the
// caller at once; from other threads it is queued and nothing waits for it.
void GtkAppHandle::run_on_main_thread(std::function<void()> task) {
  if (shell_->on_main_thread()) {
    task();
  } else {
    post_to_main(std::move(task));
  }
}

// --- the windows themselves --------------------------------------------------------------

void GtkShell::emit_now(const std::string& script) {
  // Walks the window map without a lock, which is why emit comes here through the main thread. No
  // callback is given, so a script error in one page is not reported and the others still get the
  // event.
  for (auto& [label, w] : windows_) {
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

void GtkShell::hide_all_windows() {
  for (auto& [label, w] : windows_) gtk_widget_hide(w->window);
}

gboolean GtkShell::on_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), kLabelKey));
  if (!label || !shell->window_event_) return FALSE;
  GtkWindowRef window(shell, label);
  WindowEvent event;
  event.kind = WindowEventKind::CloseRequested;
  shell->window_event_(window, event);
  return event.refuse_close ? TRUE : FALSE;
}

// A non-resizable toplevel that GTK has grown is not shrunk again by a resize request alone,
// so the native window is resized as well.
void GtkShell::fit_to_text_scale(ShellWindow& w) {
  const TextScaledSize size = text_scaled_size(w.window, w.config.width, w.config.height);
  gtk_widget_set_size_request(w.window, size.width, size.height);
  apply_geometry(w);
  gtk_window_resize(GTK_WINDOW(w.window), size.width, size.height);
  if (GdkWindow* gdk = gtk_widget_get_window(w.window)) gdk_window_resize(gdk, size.width, size.height);
  webkit_web_view_set_zoom_level(w.view, size.page_zoom);
}

// GTK tells of the new resolution while it is still taking in the new settings; the windows are
// fitted once it has.
void GtkShell::on_text_scale_changed(GdkScreen*, GParamSpec*, gpointer self) {
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* shell = static_cast<GtkShell*>(data);
        for (auto& [label, w] : shell->windows_) shell->fit_to_text_scale(*w);
        return G_SOURCE_REMOVE;
      },
      self);
}

namespace {

// Closes a window the way Escape pressed in it does: for the page's drop-down list that is
// also how the page learns that nothing was chosen, and the list lets go of its grab.
void dismiss_as_escape_does(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (!gdk) return;
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
  key->key.window = GDK_WINDOW(g_object_ref(gdk));
  key->key.send_event = TRUE;
  key->key.time = GDK_CURRENT_TIME;
  key->key.keyval = GDK_KEY_Escape;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Escape, &keys, &count) &&
      count > 0) {
    key->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  gdk_event_set_device(key, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  gtk_main_do_event(key);
  gdk_event_free(key);
}

}  // namespace

// GTK drops a close request before any handler sees it while another window of the same
// group holds a grab (gtk_main_do_event destroys or signals only the grabbing toplevel), and
// the X server sees nothing of it: no unmap. The page's open drop-down list holds such a
// grab, so a close request then did nothing at all. Here the list is closed first, as Escape
// closes it, and the request goes to the window's own handler; without a foreign grab GTK
// delivers it as usual.
void GtkShell::on_gdk_event(GdkEvent* event, gpointer self) {
  if (event->type == GDK_DELETE) {
    GtkWidget* target = gtk_get_event_widget(event);
    if (target && GTK_IS_WINDOW(target) && g_object_get_data(G_OBJECT(target), kLabelKey)) {
      GtkWidget* grab = gtk_window_group_get_current_grab(gtk_window_get_group(GTK_WINDOW(target)));
      GtkWidget* holder = grab ? gtk_widget_get_toplevel(grab) : nullptr;
      if (holder && holder != target) {
        if (GTK_IS_WINDOW(holder) && gtk_window_get_transient_for(GTK_WINDOW(holder)) == GTK_WINDOW(target)) {
          dismiss_as_escape_does(holder);
        }
        (void)on_delete(target, event, self);
        return;
      }
    }
  }
  gtk_main_do_event(event);
}

Status GtkShell::create_window(const WindowConfig& config) {
  auto w = std::make_unique<ShellWindow>();
  w->config = config;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return fail("cannot create the window " + config.label);
  w->window = window;
  g_object_set_data_full(G_OBJECT(window), kLabelKey, g_strdup(config.label.c_str()), g_free);
  GtkWindow* gw = GTK_WINDOW(window);
  gtk_window_set_title(gw, config.title.c_str());
  const TextScaledSize size = text_scaled_size(window, config.width, config.height);
  gtk_window_set_default_size(gw, size.width, size.height);
  // A window that is not resizable takes its content's requested size.
  gtk_widget_set_size_request(window, size.width, size.height);
  if (windows_.empty()) {
    g_signal_connect(gtk_widget_get_screen(window), "notify::resolution", G_CALLBACK(on_text_scale_changed), this);
  }
  gtk_window_set_resizable(gw, config.resizable);
  if (config.centered) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(gw, config.decorations);
  gtk_window_set_deletable(gw, config.closable);
  gtk_window_set_skip_taskbar_hint(gw, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(gw, config.skip_taskbar);
  gtk_window_set_keep_above(gw, config.always_on_top);
  if (!config.focused) {
    gtk_window_set_focus_on_map(gw, FALSE);
    gtk_window_set_accept_focus(gw, FALSE);
  }
  if (config.min_width && config.min_height) w->min_size = LogicalSize{*config.min_width, *config.min_height};
  if (config.max_width && config.max_height) w->max_size = LogicalSize{*config.max_width, *config.max_height};
  if (w->min_size || w->max_size) apply_geometry(*w);
  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
  }

  // Native parts of the pages (the layer selector's open list, the alert) follow their dark look.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  // Both windows share one web process and one set of web data.
  GtkWidget* view = first_view_ ? webkit_web_view_new_with_related_view(first_view_)
                                : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                                          "user-content-manager", content_.get(), nullptr));
  if (!view) return fail("cannot create the web view of " + config.label);
  w->view = WEBKIT_WEB_VIEW(view);
  if (!first_view_) {
    first_view_ = w->view;
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  }
  if (size.page_zoom < 1.0) webkit_web_view_set_zoom_level(w->view, size.page_zoom);
  if (config.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  } else {
    paint_page_background(window, w->view);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), this);
  g_signal_connect(view, "script-dialog", G_CALLBACK(show_alert), nullptr);
  if (config.title.empty()) g_signal_connect(view, "notify::title", G_CALLBACK(name_window_after_page), window);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  // The window the user works in speaks its page's announcements; the overlay has none.
  if (config.focused) {
    add_view_with_announcer(window, view, webkit_web_view_get_user_content_manager(w->view));
  } else {
    gtk_container_add(GTK_CONTAINER(window), view);
  }
  gtk_widget_show(view);
  if (config_.default_window_icon) {
    g_autoptr(GdkPixbuf) icon = pixbuf_of(*config_.default_window_icon);
    if (icon) gtk_window_set_icon(gw, icon);
  }
  webkit_web_view_load_uri(w->view, pages_->page_uri(config.page).c_str());
  if (config.visible) {
    gtk_widget_show(window);
    if (config.focused) gtk_window_present(gw);
  } else {
    gtk_widget_realize(window);
  }
  {
    std::lock_guard lock(labels_mutex_);
    labels_.insert(config.label);
  }
  windows_[config.label] = std::move(w);
  return {};
}

}  // namespace velmora::gtk_shell
