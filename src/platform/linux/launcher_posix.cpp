// Launching on Linux: desktop entries read and started by their own path, anything else as a
// program of its own, started without a shell so the path can never become a command line.
#include <sys/stat.h>

#include "actions/app_launcher.h"
#include "appdata/file_read.h"
#include "platform/linux/desktop_entry_file.h"

namespace velmora {
namespace {

constexpr std::string_view kDesktopSuffix = ".desktop";

class PosixProcessStarter final : public ProcessStarter {
 public:
  bool is_shortcut(const std::string& path) const override {
    return path.size() >= kDesktopSuffix.size() &&
           path.compare(path.size() - kDesktopSuffix.size(), kDesktopSuffix.size(),
                        kDesktopSuffix) == 0;
  }

  bool exists(const std::string& path) const override {
    // The system would see only the part before a NUL byte: another file than the one named.
    if (path.find('\0') != std::string::npos) return false;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }

  Status open_shortcut(const std::string& path) override {
    // Read here, from a regular file of bounded size only, and started from what was read:
    // handing the entry to GIO would first make it index every application folder.
    Result<std::string> text = read_regular_file(path, kMaxDesktopEntryBytes);
    if (!text) return fail(text.error());
    const std::optional<DesktopEntry> entry = parse_application_entry(path, *text);
    if (!entry) return fail("not a launchable desktop entry");
    return launch_desktop_entry(*entry);
  }

  Status start_program(const std::string& path) override {
    return start_detached_program({path}, false);
  }
};

}  // namespace

std::unique_ptr<ProcessStarter> make_system_process_starter() {
  return std::make_unique<PosixProcessStarter>();
}

}  // namespace velmora
