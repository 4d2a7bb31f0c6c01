#include "actions/app_launcher.h"

#include "appdata/app_data.h"
#include "text/unicode.h"

namespace velmora {
namespace {

// The log is a text file: a NUL byte goes in as the layout file spells it.
std::string printable_path(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
    if (c == '\0') {
      out += "\\u0000";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Status launch_application(const std::string& path, ProcessStarter& starter) {
  if (text::is_blank(path)) return {};
  // The untrimmed path is what gets queried and started: a stray space is the user's data. A
  // NUL byte names no file: the system would see only the part before it, a different file
  // ("/path/run.sh\0 --junk" would run run.sh).
  if (path.find('\0') != std::string::npos || !starter.exists(path)) {
    std::string error = "Application not found: " + printable_path(path);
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
