// The shell's run and finish: the single-instance check, the toolkit, the windows and the
// setup step at the first idle turn, the tray, and the way out.
#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <variant>

#include "appdata/app_data.h"
#include "platform/linux/shell_gtk.h"
#include "shell/bridge.h"
#include "shell/platform.h"

namespace velmora {
namespace gtk_shell {

Status GtkShell::create_tray_icon(TrayIconOptions tray) {
  auto created = TrayIcon::create(std::move(tray), handle_);
  if (auto* error = std::get_if<std::string>(&created)) return fail(*error);
  tray_ = std::move(std::get<std::unique_ptr<TrayIcon>>(created));
  return {};
}

void GtkShell::start_listening_for_second_starts() {
  single_instance_->watch([this](Handover handover) {
    // The window operations the callback asks for carry the second start's token; later ones
    // (the tray's, say) have a user event of their own.
    activation_token_ = std::move(handover.activation_token);
    if (activation_) activation_(*handle_, handover.args, handover.cwd);
    activation_token_.clear();
  });
}

void GtkShell::finish(int status) {
  if (exit_step_) exit_step_();
  if (tray_) tray_->remove();
  hide_all_windows();
  if (single_instance_) single_instance_->release();
  // Let the hides reach the display before the process goes.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  std::fflush(nullptr);
  // The listener and timer threads are never joined; ending here keeps static destructors
  // from running under them.
  ::_exit(status);
}

std::string GtkShell::run(const AppConfig& config) {
  if (!fatal_) return fatal_.error();
  config_ = config;
  main_thread_ = std::this_thread::get_id();
  handle_ = std::make_shared<GtkAppHandle>(this);
  PageHostBackend backend;
  backend.run_on_ui_thread = [handle = handle_](std::function<void()> task) {
    handle->run_on_main_thread(std::move(task));
  };
  backend.run_script = [this](const std::string& script) { emit_now(script); };
  pages_ = std::make_unique<PageHost>(std::string(kOrigin),
                                      route_page_commands(*handle_, config_.granted_window_operations, command_),
                                      std::move(backend));

  // The single-instance check comes before the display so that a second start never opens a
  // window, and works even where there is no display.
  auto dir = single_instance_dir();
  if (auto* error = std::get_if<std::string>(&dir)) return *error;
  runtime_dir_ = std::get<std::filesystem::path>(dir);
  const auto log = [this](std::string_view line) {
    if (start_log_) {
      start_log_(line);
    } else {
      debug_log(line);
    }
  };
  Handover mine;
  mine.args = args_;
  mine.activation_token = launcher_activation_token();
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd)) mine.cwd = cwd;
  auto outcome = SingleInstance::acquire(
      runtime_dir_ / (config_.identifier + ".sock"), mine,
      only_hand_over_ ? SingleInstance::Mode::HandOverOnly : SingleInstance::Mode::BecomeOrHandOver, log);
  if (auto* error = std::get_if<std::string>(&outcome)) return *error;
  if (std::holds_alternative<SingleInstance::HandedOver>(outcome) ||
      std::holds_alternative<SingleInstance::NoneRunning>(outcome)) {
    if (early_end_) early_end_();
    std::fflush(nullptr);
    ::_exit(0);
  }
  single_instance_ = std::move(std::get<std::unique_ptr<SingleInstance>>(outcome));

  // Under Wayland the windows go through Xwayland whenever it is there: only X11 lets a
  // program place its overlay, keep it above the others and out of the taskbar.
  const char* x_display = std::getenv("DISPLAY");
  const bool has_x_display = x_display != nullptr && *x_display != '\0';
  gdk_set_allowed_backends(has_x_display ? "x11" : "wayland,x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    single_instance_->release();
    return "cannot open the display (is DISPLAY set?)";
  }
  // Close requests pass the program's own look first (see on_gdk_event).
  gdk_event_handler_set(&GtkShell::on_gdk_event, this, nullptr);
  // A termination signal ends the program as "Quit" does, so that the end still runs: keys
  // the pad holds are let go of and the keymap is put back.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal_number,
        [](gpointer self) -> gboolean {
          static_cast<GtkShell*>(self)->request_exit(0);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  if (!has_x_display) {
    log("WARNING: no X display (a Wayland session without Xwayland): the layer overlay "
              "cannot be placed or kept above other windows, and key input through XTest is "
              "not available.");
  }
  g_set_prgname(config_.identifier.c_str());
  g_set_application_name(config_.product_name.c_str());
  if (config_.default_window_icon) {
    g_autoptr(GdkPixbuf) icon = pixbuf_of(*config_.default_window_icon);
    if (icon) gtk_window_set_default_icon(icon);
  }
  if (const Status web = create_web_context(); !web) {
    single_instance_->release();
    return web.error();
  }
  start_listening_for_second_starts();

  g_idle_add(
      [](gpointer self) -> gboolean {
        auto* shell = static_cast<GtkShell*>(self);
        for (const auto& window : shell->config_.windows) {
          if (const Status created = shell->create_window(window); !created) {
            shell->startup_error_ = created.error();
            gtk_main_quit();
            return G_SOURCE_REMOVE;
          }
        }
        if (shell->setup_) {
          if (const Status set_up = shell->setup_(*shell); !set_up) {
            shell->startup_error_ = "setup failed: " + set_up.error();
            gtk_main_quit();
          }
        }
        return G_SOURCE_REMOVE;
      },
      this);
  gtk_main();
  if (!startup_error_.empty()) {
    hide_all_windows();
    if (single_instance_) single_instance_->release();
    return startup_error_;
  }
  finish(exit_status_);
}

}  // namespace gtk_shell

std::unique_ptr<AppShell> make_app_shell() { return std::make_unique<gtk_shell::GtkShell>(); }

}  // namespace velmora
