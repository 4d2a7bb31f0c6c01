// Velmora Sync: the device link starts first, then the shell runs the windows, the tray and
// the commands until "Quit".
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "device/device_status.h"
#include "shell/app_config.h"
#include "shell/device_link.h"
#include "shell/lifecycle.h"
#include "shell/platform.h"
#include "ui/layer_overlay.h"

namespace {

constexpr std::size_t kListenerStack = 2 * 1024 * 1024;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "Velmora Sync cannot start: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace

int main() {
  using namespace velmora;
  // Everything here lives as long as the process: the listener thread holds on to it.
  auto* slot = new AppHandleSlot();
  auto* overlay = new LayerOverlay(system_clock());
  auto status = std::make_shared<DeviceStatus>();

  if (!start_detached_thread([status, slot, overlay] { run_device_link(status, *slot, *overlay); },
                             kListenerStack)) {
    fail("the device listener thread could not be started");
  }

  std::unique_ptr<AppShell> shell = make_app_shell();
  shell->set_single_instance(handle_second_start);
  shell->manage(status);
  manage_command_state(*shell);
  shell->set_setup([slot](SetupContext& context) { return run_setup_step(context, *slot); });
  shell->set_window_event_handler(handle_window_event);
  shell->set_command_handler(make_command_handler(*shell));
  fail(shell->run(velmora_config()));
}
