// The arguments arrive as the bytes the desktop passed; the program treats them as UTF-8.
// "--help" and "--version" are answered here, before the program starts: they must work from a
// terminal while an instance runs, and neither may take the single-instance lock, hand over to
// the running instance or create the application-data folder.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "shell/app_config.h"
#include "shell/program.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: velmora-sync [--autostart | --quit | --help | --version]\n"
    "\n"
    "Companion of the Velmora nine-key USB macropad: finds the pad, turns its key presses into\n"
    "the actions of the layout (type a text, press a key combination, launch an application)\n"
    "and lives in the tray. A second start shows the running instance's window.\n"
    "\n"
    "  --autostart  start at login: stay in the tray without showing the window\n"
    "               (the window is shown when there is no tray)\n"
    "  --quit       end the running instance; does nothing when none runs\n"
    "  --help       print this help and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "Other arguments are ignored. The layout and the log live in the application-data folder,\n"
    "\"$XDG_CONFIG_HOME/Velmora Sync\" (~/.config/Velmora Sync by default).\n"
    "See velmora-sync(1) for the files, the environment and what to do when the pad is not found.\n";

// An answer that never reached its reader (a closed pipe, a full disk) is a failure.
int print_and_exit(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "velmora-sync: cannot write to standard output: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool help = false;
  bool version = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    help = help || arg == "--help";
    version = version || arg == "--version";
  }
  if (help) return print_and_exit(kUsage);
  if (version) {
    const auto& config = velmora::velmora_config();
    std::string text = config.product_name + " " + config.version + "\n";
    return print_and_exit(text);
  }
  return velmora::run_program({argv, argv + argc});
}
