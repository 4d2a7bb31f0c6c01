#pragma once
// The program's own handlers around the shell: preparing the windows at start, close
// requests, the tray and second starts.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "windowing/app_handle.h"
#include "shell/app_shell.h"
#include "ui/layer_overlay.h"

namespace velmora {

inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kTrayTooltip = "Velmora Sync";
inline constexpr std::string_view kMenuShow = "show";
inline constexpr std::string_view kMenuQuit = "quit";

// What the command line asks of this start. The first element is the program's name.
struct LaunchOptions {
  bool quit = false;       // "--quit": end the running instance, as the tray's "Quit" does
  bool autostart = false;  // "--autostart": the start at login; the window waits for the tray
};
LaunchOptions parse_launch_options(const std::vector<std::string>& args);

// A start at login keeps the configuration window hidden; the tray brings it up.
AppConfig config_for_start(const AppConfig& config, const LaunchOptions& options);

inline constexpr std::string_view kNoTrayMessage =
    "The tray is not available (no StatusNotifier host on the session bus): the launcher shows the "
    "window and its \"Quit\" action ends the program.";
inline constexpr std::string_view kTrayBackMessage = "The tray is available again.";

// Follows whether a tray host is there. Each loss of the host is logged once; at start without
// a host the configuration window is shown, since nothing else could bring it up.
class TrayHostFollower {
 public:
  explicit TrayHostFollower(std::function<void(std::string_view line)> log) : log_(std::move(log)) {}
  void update(AppHandle& app, bool available, bool starting);

 private:
  std::function<void(std::string_view)> log_;
  std::optional<bool> known_;
};

// Unminimises, shows and focuses the configuration window; each failure is ignored.
void show_main_window(AppHandle& app);

// Locks the configuration window to 1100 x 630; each failure is ignored.
void fix_main_window_size(AppHandle& app);

void handle_window_event(Window& window, WindowEvent& event);
void handle_tray_menu(AppHandle& app, std::string_view item_id);
void handle_tray_icon(AppHandle& app, const TrayIconEvent& event);
void handle_second_start(AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

TrayIconOptions main_tray_options(RgbaImage icon);

// The setup step: fills the slot, fixes the main window, hides and places the overlay, and
// builds the tray. A tray that cannot be built is its error.
Status run_setup_step(SetupContext& context, AppHandleSlot& slot);

}  // namespace velmora
