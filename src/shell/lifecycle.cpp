#include "shell/lifecycle.h"

#include <algorithm>

namespace velmora {

LaunchOptions parse_launch_options(const std::vector<std::string>& args) {
  LaunchOptions options;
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
  if (known_ != available) {
    if (!available) {
      log_(kNoTrayMessage);
    } else if (known_.has_value()) {
      log_(kTrayBackMessage);
    }
  }
  known_ = available;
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

OpError run_setup_step(SetupContext& context, AppHandleSlot& slot) {
  auto app = context.app();
  slot.set(app);
  fix_main_window_size(*app);
  if (auto overlay = app->get_window(kOverlayWindow)) {
    (void)overlay->hide();
    LayerOverlay::place_overlay(*overlay);
  }
  auto icon = context.default_window_icon();
  if (!icon) return std::string("the configuration has no default window icon for the tray");
  if (auto error = context.create_tray_icon(main_tray_options(std::move(*icon)))) {
    return "could not create the tray icon: " + *error;
  }
  return std::nullopt;
}

namespace {

std::optional<LogicalSize> size_argument(const nlohmann::json& args, bool& valid) {
  valid = true;
  auto it = args.find("size");
  if (it == args.end() || it->is_null()) return std::nullopt;
  if (it->is_object() && it->contains("width") && it->contains("height") && (*it)["width"].is_number() &&
      (*it)["height"].is_number()) {
    return LogicalSize{(*it)["width"].get<double>(), (*it)["height"].get<double>()};
  }
  valid = false;
  return std::nullopt;
}

}  // namespace

CommandResult run_window_command(AppHandle& app, std::string_view name, const nlohmann::json& args,
                                 const std::vector<std::string>& granted) {
  const std::string operation(name.substr(kWindowCommandPrefix.size()));
  if (std::find(granted.begin(), granted.end(), operation) == granted.end()) {
    return CommandResult::failure(std::string(name) + " not allowed: the operation is not granted to this window");
  }
  if (!args.is_object() || !args.contains("label") || !args["label"].is_string()) {
    return CommandResult::failure("invalid args for " + std::string(name) + ": missing string \"label\"");
  }
  auto window = app.get_window(args["label"].get<std::string>());
  if (!window) return CommandResult::failure("window not found: " + args["label"].get<std::string>());

  auto flag = [&](const char* key) -> std::optional<bool> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  auto finish = [](OpError error) {
    return error ? CommandResult::failure(*error) : CommandResult::success(nullptr);
  };
  auto bad = [&](const char* what) { return CommandResult::failure("invalid args for " + std::string(name) + ": " + what); };

  if (operation == "show") return finish(window->show());
  if (operation == "hide") return finish(window->hide());
  if (operation == "unminimize") return finish(window->unminimize());
  if (operation == "set_focus") return finish(window->set_focus());
  if (operation == "set_resizable") {
    auto v = flag("value");
    return v ? finish(window->set_resizable(*v)) : bad("missing boolean \"value\"");
  }
  if (operation == "set_maximizable") {
    auto v = flag("value");
    return v ? finish(window->set_maximizable(*v)) : bad("missing boolean \"value\"");
  }
  if (operation == "set_always_on_top") {
    auto v = flag("value");
    return v ? finish(window->set_always_on_top(*v)) : bad("missing boolean \"value\"");
  }
  if (operation == "set_position") {
    auto it = args.find("position");
    if (it == args.end() || !it->is_object() || !it->contains("x") || !it->contains("y") ||
        !(*it)["x"].is_number() || !(*it)["y"].is_number()) {
      return bad("missing \"position\" {x, y}");
    }
    return finish(window->set_position(LogicalPosition{(*it)["x"].get<double>(), (*it)["y"].get<double>()}));
  }
  if (operation == "set_min_size" || operation == "set_max_size") {
    bool valid = true;
    auto size = size_argument(args, valid);
    if (!valid) return bad("\"size\" must be null or {width, height}");
    return finish(operation == "set_min_size" ? window->set_min_size(size) : window->set_max_size(size));
  }
  return CommandResult::failure(std::string(name) + " not allowed: the operation is not granted to this window");
}

}  // namespace velmora
