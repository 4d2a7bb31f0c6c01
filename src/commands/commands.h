#pragma once
// The seven commands through which the pages reach the backend, and their dispatcher.
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "catalog/app_discovery.h"
#include "catalog/icon_cache.h"
#include "commands/command_result.h"
#include "commands/command_wait.h"
#include "device/device_status.h"

namespace velmora {

// The registered state and the icon folder the commands use; built once at start-up.
struct CommandContext {
  std::shared_ptr<DeviceStatus> device_status;
  AppListCache& apps;
  IconCache& icons;
};

// Runs one command to completion on the calling thread. An unknown name (compared exactly)
// and a missing or mistyped argument are answered with an error before any body runs.
CommandResult run_command(std::string_view name, const nlohmann::json& args,
                         CommandContext& context);

// What answering the command may wait on. A name that is no command is answered with its
// error from wherever the commands that may block are answered.
CommandWait command_wait(std::string_view name);

// The dispatcher's own error texts, kept in one place because the pages may show them.
namespace command_errors {

// "command `NAME` not found"
std::string command_not_found(std::string_view command);

// "invalid args `ARG` for command `NAME`: DETAIL"
std::string invalid_argument(std::string_view argument, std::string_view command,
                             std::string_view detail);

}  // namespace command_errors

}  // namespace velmora
