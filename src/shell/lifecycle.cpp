/*
 * Turns command lines, window events and tray events into actions on the main window, and prepares
 * the windows and tray at start. The tray, a second start and a start without a tray host all
 * bring the window up through show_main_window. Windows are looked up by label at each use, so a
 * missing one is skipped without an error.
 */
#include "shell/lifecycle.h"


namespace velmora {

LaunchOptions parse_launch_options(const std::vector<std::string>& args) {
  LaunchOptions options;
  // Unknown arguments are ignored, and an empty list gives the defaults.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--quit") options.quit = true;
    if (args[i] == "--autostart") options.autostart = true;
  }
  return options;
}

AppConfig config_for_start(const AppConfig& config, const LaunchOptions& options) {
  AppConfig result = config;
  if (options.autostart) {
    for (auto& window : result.windows) {
      if (window.label == kMainWindow) window.visible = false;
    }
  }
  return result;
}

void TrayHostFollower::update(AppHandle& app, bool available, bool starting) {
  // An empty known_ differs from both true and false, so the first answer always gets in here: a
  // first false is logged, a first true is not. The answers true, false, false, true log one loss
  // and one return.
  if (known_ != available) {
    if (!available) {
      log_(kNoTrayMessage);
    } else if (known_.has_value()) {
      log_(kTrayBackMessage);
    }
  }
  known_ = available;
  // Tied to starting, so a host lost later is logged but does not bring the window up.
  if (starting && !available) show_main_window(app);
}

void show_main_window(AppHandle& app) {
  auto main = app.get_window(kMainWindow);
  if (!main) return;
  (void)main->unminimize();
  (void)main->show();
  (void)main->set_focus();
}

void fix_main_window_size(AppHandle& app) {
  auto main = app.get_window(kMainWindow);
  if (!main) return;
  (void)main->set_resizable(false);
  (void)main->set_maximizable(false);
  (void)main->set_min_size(LogicalSize{1100, 630});
  (void)main->set_max_size(LogicalSize{1100, 630});
}

void handle_window_event(Window& window, WindowEvent& event) {
  if (event.kind != WindowEventKind::CloseRequested) return;
  // Refusing the close keeps the window in existence, so show_main_window can bring it back after
  // the hide.
  event.refuse_close = true;
  (void)window.hide();
}

void handle_tray_menu(AppHandle& app, std::string_view item_id) {
  if (item_id == kMenuShow) {
    show_main_window(app);
  } else if (item_id == kMenuQuit) {
    app.exit(0);
  }
}

void handle_tray_icon(AppHandle& app, const TrayIconEvent& event) {
  if (event.kind == TrayEventKind::Click && event.button == MouseButton::Left &&
      event.state == MouseButtonState::Up) {
    show_main_window(app);
  }
}

void handle_second_start(AppHandle& app, const std::vector<std::string>& args, const std::string&) {
  const auto options = parse_launch_options(args);
  // Quit is tested first, so it wins when both flags are given.
  if (options.quit) {
    handle_tray_menu(app, kMenuQuit);
  } else if (!options.autostart) {
    // A start at login finding the program already running leaves its window as it is.
    show_main_window(app);
  }
}

TrayIconOptions main_tray_options(RgbaImage icon) {
  TrayIconOptions tray;
  tray.id = std::string(kTrayId);
  tray.icon = std::move(icon);
  tray.tooltip = std::string(kTrayTooltip);
  tray.menu = {MenuItem{std::string(kMenuShow), "Show Velmora Sync", true},
               MenuItem{std::string(kMenuQuit), "Quit", true}};
  tray.menu_on_left_click = true;
  tray.on_menu = handle_tray_menu;
  tray.on_icon = handle_tray_icon;
  return tray;
}

Status run_setup_step(SetupContext& context, AppHandleSlot& slot) {
  auto app = context.app();
  slot.set(app);
  fix_main_window_size(*app);
  if (auto overlay = app->get_window(kOverlayWindow)) {
    (void)overlay->hide();
    LayerOverlay::place_overlay(*overlay);
  }
  // Both tray errors below return with the slot already filled and the windows already prepared;
  // nothing is rolled back.
  auto icon = context.default_window_icon();
  if (!icon) return fail("the configuration has no default window icon for the tray");
  if (const Status tray = context.create_tray_icon(main_tray_options(std::move(*icon))); !tray) {
    return fail("could not create the tray icon: " + tray.error());
  }
  return {};
}

}  // namespace velmora
