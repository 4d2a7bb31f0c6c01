// Velmora Sync: the device link starts first, then the shell runs the windows, the tray and
// the commands until "Quit".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "appdata/app_data.h"

#include "device/device_status.h"
#include "shell/app_config.h"
#include "shell/deferred_keyboard.h"
#include "shell/device_link.h"
#include "shell/lifecycle.h"
#include "shell/platform.h"
#include "shell/program.h"
#include "shell/start_log.h"
#include "ui/layer_overlay.h"

namespace {

constexpr std::size_t kListenerStack = 2 * 1024 * 1024;
constexpr std::chrono::milliseconds kListenerEndWait{1000};
// The listener writes its banner as soon as its thread runs; a start that ends early waits
// for it at most this long before its own lines go out without it.
constexpr std::chrono::milliseconds kBannerWait{1000};

[[noreturn]] void cannot_start(const std::string& what) {
  std::fprintf(stderr, "Velmora Sync cannot start: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace

int velmora::run_program(const std::vector<std::string>& args) {
  using namespace velmora;
  const LaunchOptions options = parse_launch_options(args);
  std::unique_ptr<AppShell> shell = make_app_shell();
  if (options.quit) {
    // Only a message to the running instance: no device, no windows here.
    shell->set_arguments(args, true);
    cannot_start(shell->run(velmora_config()));
  }
  shell->set_arguments(args);

  // Everything here lives as long as the process: the listener thread holds on to it.
  auto* slot = new AppHandleSlot();
  auto* overlay = new LayerOverlay();
  auto status = std::make_shared<DeviceStatus>();
  // What the keyboard and the tray say at start comes after the listener's banner.
  auto* start_log = new StartLog([](std::string_view line) { debug_log(line); });
  // The listener sends through it; the end of the program lets go of whatever it still holds.
  // Built by the setup step, which only the running instance reaches, or by a first key.
  auto* keyboard = new DeferredKeyboard(
      [start_log] { return make_system_keyboard([start_log](std::string_view line) { start_log->write(line); }); });
  auto* link_stop = new DeviceLinkStop();
  shell->set_exit_step([keyboard, link_stop] {
    // A text being typed gets this long to finish; the keys are let go of either way.
    link_stop->stop_and_wait(kListenerEndWait);
    keyboard->release_all();
  });

  if (!start_detached_thread(
          [status, slot, overlay, keyboard, link_stop, start_log] {
            run_device_link(status, *slot, *overlay, *keyboard, *link_stop, [start_log] { start_log->open(); });
          },
          kListenerStack)) {
    cannot_start("the device listener thread could not be started");
  }

  shell->set_single_instance(handle_second_start);
  shell->manage(status);
  manage_command_state(*shell);
  auto* tray_host = new TrayHostFollower([start_log](std::string_view line) { start_log->write(line); });
  shell->set_start_log([start_log](std::string_view line) { start_log->write(line); });
  shell->set_early_end([start_log] { start_log->finish(kBannerWait); });
  shell->set_setup([slot, tray_host, keyboard](SetupContext& context) {
    keyboard->get();
    Status done = run_setup_step(context, *slot);
    if (!done) return done;
    auto app = context.app();
    push_input_notice(*keyboard, app);
    bool available = watch_tray_host([app, tray_host](bool now) { tray_host->update(*app, now, false); });
    tray_host->update(*app, available, true);
    return done;
  });
  shell->set_window_event_handler(handle_window_event);
  shell->set_command_handler(make_page_commands(*shell, *keyboard));
  const std::string failure = shell->run(config_for_start(velmora_config(), options));
  // The start ends, often before any window: the log is where a user who started it from a
  // menu looks.
  start_log->write("ERROR: Velmora Sync cannot start: " + failure);
  start_log->finish(kBannerWait);
  cannot_start(failure);
}
