#include "shell/device_link.h"

#include <chrono>
#include <thread>

namespace velmora {

void run_device_link(std::shared_ptr<DeviceStatus>, AppHandleSlot&, LayerOverlay&) {
  // WIRING PENDING: the serial listener and the event dispatch are not available yet.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

void manage_command_state(AppShell&) {}

CommandHandler make_command_handler(AppShell&) {
  // WIRING PENDING: switch to run_command from commands/commands.h.
  return [](std::string_view name, const nlohmann::json&) {
    return CommandResult::failure("unknown command: " + std::string(name));
  };
}

}  // namespace velmora
