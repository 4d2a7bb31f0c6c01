#include "actions/app_launcher.h"

#include "appdata/app_data.h"
#include "text/unicode.h"

namespace velmora {

Status launch_application(const std::string& path, ProcessStarter& starter) {
  if (text::is_blank(path)) return {};
  // The untrimmed path is what gets queried and started: a stray space is the user's data.
  if (!starter.exists(path)) {
    std::string error = "Application not found: " + path;
    debug_log(error);
    return fail(std::move(error));
  }
  const Status started =
      starter.is_shortcut(path) ? starter.open_shortcut(path) : starter.start_program(path);
  if (started) return {};
  std::string error = "Failed to launch " + path + ": " + started.error();
  debug_log(error);
  return fail(std::move(error));
}

Status launch_application(const std::string& path) {
  std::unique_ptr<ProcessStarter> starter = make_system_process_starter();
  return launch_application(path, *starter);
}

}  // namespace velmora
