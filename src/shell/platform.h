#pragma once
// What the entry point needs of the operating system, implemented by the platform backend.
#include <cstddef>
#include <functional>
#include <memory>

#include "shell/app_shell.h"

namespace velmora {

// Starts a detached thread with the given stack size; false when the OS refused.
bool start_detached_thread(std::function<void()> body, std::size_t stack_bytes);

// The desktop shell of this platform.
std::unique_ptr<AppShell> make_app_shell();

}  // namespace velmora
