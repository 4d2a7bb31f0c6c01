#pragma once
// What the entry point needs of the operating system, implemented by the platform backend.
#include <cstddef>
#include <functional>
#include <memory>

#include "shell/app_shell.h"

namespace velmora {

// Starts a detached thread with the given stack size; false when the OS refused.
bool start_detached_thread(std::function<void()> body, std::size_t stack_bytes);

// Follows whether a tray host (on Linux: a StatusNotifier host on the session bus) is there.
// Returns whether one is there now; later, `changed` runs on the main thread with the new
// answer whenever it may have changed. Without a session bus there is none, quietly.
// Call on the main thread once its event loop exists.
bool watch_tray_host(std::function<void(bool available)> changed);

// The desktop shell of this platform.
std::unique_ptr<AppShell> make_app_shell();

}  // namespace velmora
