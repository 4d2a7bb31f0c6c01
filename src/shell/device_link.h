#pragma once
// The pieces of the entry point that join the shell to the device link and the commands.
#include <memory>

#include "actions/keyboard.h"
#include "device/device_status.h"
#include "shell/app_shell.h"
#include "ui/layer_overlay.h"

namespace velmora {

// The body of the listener thread: finds the macropad, keeps the connection and dispatches
// every device event through the keyboard, which it lets go of whenever a connection ends.
// Never returns.
[[noreturn]] void run_device_link(std::shared_ptr<DeviceStatus> status, AppHandleSlot& slot, LayerOverlay& overlay,
                                  Keyboard& keyboard);

// Registers the managed state the commands need besides DeviceStatus.
void manage_command_state(AppShell& shell);

// The handler of the system's own commands, reading managed state from the shell.
CommandHandler make_command_handler(AppShell& shell);

}  // namespace velmora
