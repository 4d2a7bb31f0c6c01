// Launching on Linux: desktop entries through GIO, anything else as a program of its own,
// started without a shell so the path can never become a command line.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "actions/app_launcher.h"
#include "appdata/app_data.h"
#include "appdata/file_read.h"

extern char** environ;

namespace velmora {
namespace {

constexpr std::string_view kDesktopSuffix = ".desktop";

template <typename T>
struct GObjectRef {
  T* p = nullptr;
  ~GObjectRef() {
    if (p) g_object_unref(p);
  }
};

struct GErrorRef {
  GError* p = nullptr;
  ~GErrorRef() {
    if (p) g_error_free(p);
  }
};

// Collects one started program so that it never lingers as a zombie, without touching
// SIGCHLD or any other child of the process.
void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // Without a thread the program still runs; it is collected when this process ends.
  }
}

class PosixProcessStarter final : public ProcessStarter {
 public:
  bool is_shortcut(const std::string& path) const override {
    return path.size() >= kDesktopSuffix.size() &&
           path.compare(path.size() - kDesktopSuffix.size(), kDesktopSuffix.size(),
                        kDesktopSuffix) == 0;
  }

  bool exists(const std::string& path) const override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }

  Status open_shortcut(const std::string& path) override {
    GErrorRef error;
    // GIO would open the path itself and wait for ever on a FIFO named like an entry; the
    // bytes are read here, from a regular file of bounded size only.
    Result<std::string> text = read_regular_file(path);
    if (!text) return fail(text.error());
    g_autoptr(GKeyFile) key_file = g_key_file_new();
    GObjectRef<GDesktopAppInfo> info;
    if (g_key_file_load_from_data(key_file, text->data(), text->size(), G_KEY_FILE_NONE, nullptr)) {
      info.p = g_desktop_app_info_new_from_keyfile(key_file);
    }
    if (info.p == nullptr) return fail("not a launchable desktop entry");
    if (!g_app_info_launch(G_APP_INFO(info.p), nullptr, nullptr, &error.p)) {
      return fail(error.p != nullptr ? error.p->message : "launch failed");
    }
    return {};
  }

  Status start_program(const std::string& path) override {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // The program must not inherit the serial port, sockets or other descriptors of ours.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The listener thread's signal mask and any ignored signals are ours, not the program's.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail(os_error_description(rc));
    reap_in_background(pid);
    return {};
  }
};

}  // namespace

std::unique_ptr<ProcessStarter> make_system_process_starter() {
  return std::make_unique<PosixProcessStarter>();
}

}  // namespace velmora
