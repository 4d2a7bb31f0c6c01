#pragma once
// Starts an application or opens a desktop shortcut, given the path stored in the layout.
#include <memory>
#include <string>

#include "common/result.h"

namespace velmora {

// The operating system's side of a launch. Each call answers success or the
// failure description ("<message> (os error N)" where the OS gives one).
class ProcessStarter {
 public:
  virtual ~ProcessStarter() = default;
  // True when the desktop opens the path itself rather than running it as a program
  // (Windows: a name ending in ".lnk" or ".url"; Linux: ".desktop"); compared exactly.
  virtual bool is_shortcut(const std::string& path) const = 0;
  // Whether the path can be queried at all (exists and is reachable), as received.
  virtual bool exists(const std::string& path) const = 0;
  // Both return as soon as the new process exists; it is never waited for.
  virtual Status open_shortcut(const std::string& path) = 0;
  virtual Status start_program(const std::string& path) = 0;
};

// The platform's process starter; it keeps no state, so any thread may use its own.
std::unique_ptr<ProcessStarter> make_system_process_starter();

// Success (including a blank path, which starts nothing), otherwise the failure text, which has already been appended to the diagnostic log.
Status launch_application(const std::string& path, ProcessStarter& starter);

// The same with the platform's process starter.
Status launch_application(const std::string& path);

}  // namespace velmora
