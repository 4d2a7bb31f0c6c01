#include "platform/linux/desktop_entry_file.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "appdata/app_data.h"
#include "platform/linux/desktop_entry_activation.h"

extern char** environ;

namespace velmora {
namespace {

struct FreeKeyFile {
  void operator()(GKeyFile* file) const { g_key_file_unref(file); }
};
struct FreeString {
  void operator()(char* text) const { g_free(text); }
};
struct FreeStrv {
  void operator()(char** list) const { g_strfreev(list); }
};
using GString_ = std::unique_ptr<char, FreeString>;

// GKeyFile answers a look-up of an absent key with an error whose message it translates, even
// when the caller asks for no error; most keys are absent from most entries, and asking first
// costs a hash look-up.
bool has_key(GKeyFile* file, const char* key) {
  return g_key_file_has_key(file, G_KEY_FILE_DESKTOP_GROUP, key, nullptr) != FALSE;
}

std::string string_key(GKeyFile* file, const char* key) {
  if (!has_key(file, key)) return {};
  GString_ value(g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, key, nullptr));
  return value ? std::string(value.get()) : std::string();
}

bool bool_key(GKeyFile* file, const char* key) {
  if (!has_key(file, key)) return false;
  return g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, key, nullptr) != FALSE;
}

std::vector<std::string> list_key(GKeyFile* file, const char* key) {
  if (!has_key(file, key)) return {};
  std::unique_ptr<char*, FreeStrv> list(
      g_key_file_get_string_list(file, G_KEY_FILE_DESKTOP_GROUP, key, nullptr, nullptr));
  std::vector<std::string> values;
  if (list) {
    for (char** item = list.get(); *item != nullptr; ++item) values.emplace_back(*item);
  }
  return values;
}

bool program_found(const std::string& program) {
  GString_ found(g_find_program_in_path(program.c_str()));
  return found != nullptr;
}

// Each search tries every folder of PATH in turn, and most entries of a listing name the same
// few programs.
bool program_found(const std::string& program, ProgramsFound* known) {
  if (known == nullptr) return program_found(program);
  const auto it = known->find(program);
  if (it != known->end()) return it->second;
  const bool found = program_found(program);
  known->emplace(program, found);
  return found;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
  for (const std::string& item : list) {
    if (item == value) return true;
  }
  return false;
}

std::string shell_quoted(const std::string& text) {
  GString_ quoted(g_shell_quote(text.c_str()));
  return quoted.get();
}

// The terminals GLib tries for Terminal=true, in its order, with the flag that runs a command.
constexpr std::pair<const char*, const char*> kTerminals[] = {
    {"kgx", "-e"},          {"gnome-terminal", "--"}, {"mate-terminal", "-x"}, {"xfce4-terminal", "-x"},
    {"tilix", "-e"},        {"konsole", "-e"},        {"nxterm", "-e"},        {"color-xterm", "-e"},
    {"rxvt", "-e"},         {"dtterm", "-e"},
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

}  // namespace

std::optional<std::string> read_desktop_entry_text(const std::filesystem::path& file) {
  // A FIFO or a device given the name of an entry must neither block the open nor feed us
  // for ever: open without blocking, then judge what was actually opened.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uintmax_t>(st.st_size) > kMaxDesktopEntryBytes) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char chunk[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      if (n < 0) return std::nullopt;
      return text;
    }
    text.append(chunk, static_cast<std::size_t>(n));
    // The file may grow after the size check.
    if (text.size() > kMaxDesktopEntryBytes) {
      ::close(fd);
      return std::nullopt;
    }
  }
}

std::optional<DesktopEntry> parse_application_entry(const std::filesystem::path& file, const std::string& text,
                                                    ProgramsFound* programs) {
  std::unique_ptr<GKeyFile, FreeKeyFile> key_file(g_key_file_new());
  // The flags GLib itself loads desktop entries with.
  if (!g_key_file_load_from_data(key_file.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
    return std::nullopt;
  }
  GKeyFile* keys = key_file.get();
  GString_ start(g_key_file_get_start_group(keys));
  if (!start || std::strcmp(start.get(), G_KEY_FILE_DESKTOP_GROUP) != 0) return std::nullopt;
  if (string_key(keys, G_KEY_FILE_DESKTOP_KEY_TYPE) != G_KEY_FILE_DESKTOP_TYPE_APPLICATION) return std::nullopt;

  const std::string try_exec = string_key(keys, G_KEY_FILE_DESKTOP_KEY_TRY_EXEC);
  if (!try_exec.empty() && !program_found(try_exec, programs)) return std::nullopt;

  DesktopEntry entry;
  entry.file = file;
  entry.exec = string_key(keys, G_KEY_FILE_DESKTOP_KEY_EXEC);
  if (!entry.exec.empty()) {
    int argc = 0;
    char** argv = nullptr;
    if (!g_shell_parse_argv(entry.exec.c_str(), &argc, &argv, nullptr)) return std::nullopt;
    std::unique_ptr<char*, FreeStrv> owned(argv);
    if (!program_found(argv[0], programs)) return std::nullopt;
  }
  GString_ name(g_key_file_get_locale_string(keys, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_NAME,
                                             nullptr, nullptr));
  if (name) entry.name = name.get();
  entry.working_dir = string_key(keys, G_KEY_FILE_DESKTOP_KEY_PATH);
  entry.icon = string_key(keys, G_KEY_FILE_DESKTOP_KEY_ICON);
  entry.terminal = bool_key(keys, G_KEY_FILE_DESKTOP_KEY_TERMINAL);
  entry.dbus_activatable = bool_key(keys, G_KEY_FILE_DESKTOP_KEY_DBUS_ACTIVATABLE);
  entry.hidden = bool_key(keys, G_KEY_FILE_DESKTOP_KEY_HIDDEN);
  entry.no_display = bool_key(keys, G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY);
  entry.only_show_in = list_key(keys, G_KEY_FILE_DESKTOP_KEY_ONLY_SHOW_IN);
  entry.not_show_in = list_key(keys, G_KEY_FILE_DESKTOP_KEY_NOT_SHOW_IN);
  return entry;
}

std::optional<DesktopEntry> read_application_entry(const std::filesystem::path& file, ProgramsFound* programs) {
  const std::optional<std::string> text = read_desktop_entry_text(file);
  if (!text) return std::nullopt;
  return parse_application_entry(file, *text, programs);
}

bool shown_on_this_desktop(const DesktopEntry& entry) {
  if (entry.hidden || entry.no_display) return false;
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  if (desktops != nullptr) {
    std::unique_ptr<char*, FreeStrv> names(g_strsplit(desktops, G_SEARCHPATH_SEPARATOR_S, 0));
    for (char** desktop = names.get(); *desktop != nullptr; ++desktop) {
      if (contains(entry.only_show_in, *desktop)) return true;
      if (contains(entry.not_show_in, *desktop)) return false;
    }
  }
  return entry.only_show_in.empty();
}

GIcon* desktop_entry_icon(const DesktopEntry& entry) {
  if (entry.icon.empty()) return nullptr;
  if (g_path_is_absolute(entry.icon.c_str())) {
    GFile* file = g_file_new_for_path(entry.icon.c_str());
    GIcon* icon = g_file_icon_new(file);
    g_object_unref(file);
    return icon;
  }
  // A common mistake in entries that GLib forgives: the file's extension in a theme name.
  std::string name = entry.icon;
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) {
    const std::string extension = name.substr(dot);
    if (extension == ".png" || extension == ".xpm" || extension == ".svg") name.erase(dot);
  }
  return g_themed_icon_new(name.c_str());
}

std::optional<std::string> dbus_application_id(const DesktopEntry& entry) {
  if (!entry.dbus_activatable) return std::nullopt;
  const std::string base = entry.file.filename().string();
  constexpr std::string_view kSuffix = ".desktop";
  if (base.size() <= kSuffix.size() || !base.ends_with(kSuffix)) return std::nullopt;
  std::string id = base.substr(0, base.size() - kSuffix.size());
  if (!g_dbus_is_name(id.c_str()) || id[0] == ':') return std::nullopt;
  return id;
}

std::optional<std::vector<std::string>> desktop_entry_command(const DesktopEntry& entry) {
  if (entry.exec.empty()) return std::nullopt;
  // Field codes are expanded in the text, then the whole line is split as the shell would.
  // With no files to open, the file and URL codes give nothing.
  std::string line;
  for (std::size_t i = 0; i < entry.exec.size(); ++i) {
    const char c = entry.exec[i];
    if (c != '%' || i + 1 == entry.exec.size()) {
      line += c;
      continue;
    }
    switch (entry.exec[++i]) {
      case '%': line += '%'; break;
      case 'i':
        if (!entry.icon.empty()) line += "--icon " + shell_quoted(entry.icon);
        break;
      case 'c':
        if (!entry.name.empty()) line += shell_quoted(entry.name);
        break;
      case 'k': line += shell_quoted(entry.file.string()); break;
      default: break;
    }
  }
  int argc = 0;
  char** argv = nullptr;
  if (!g_shell_parse_argv(line.c_str(), &argc, &argv, nullptr)) return std::nullopt;
  std::unique_ptr<char*, FreeStrv> owned(argv);
  std::vector<std::string> command;
  if (entry.terminal) {
    std::pair<const char*, const char*> terminal{"xterm", "-e"};
    for (const auto& candidate : kTerminals) {
      if (program_found(candidate.first)) {
        terminal = candidate;
        break;
      }
    }
    command = {terminal.first, terminal.second};
  }
  for (int i = 0; i < argc; ++i) command.emplace_back(argv[i]);
  return command;
}

Status start_detached_program(const std::vector<std::string>& argv, bool search_path,
                              const std::string& working_dir, const std::vector<std::string>& extra_env) {
  if (argv.empty()) return fail(os_error_description(ENOENT));
  std::vector<std::string> env_text(extra_env);
  for (char** var = environ; *var != nullptr; ++var) {
    bool replaced = false;
    for (const std::string& extra : extra_env) {
      const std::size_t eq = extra.find('=');
      if (std::strncmp(*var, extra.c_str(), eq + 1) == 0) replaced = true;
    }
    if (!replaced) env_text.emplace_back(*var);
  }
  std::vector<char*> envp;
  for (std::string& var : env_text) envp.push_back(var.data());
  envp.push_back(nullptr);
  std::vector<std::string> args(argv);
  std::vector<char*> arg_pointers;
  for (std::string& arg : args) arg_pointers.push_back(arg.data());
  arg_pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // The program must not inherit the serial port, sockets or other descriptors of ours.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  // The listener thread's signal mask and any ignored signals are ours, not the program's.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int rc = search_path
                     ? ::posix_spawnp(&pid, args[0].c_str(), &actions, &attr, arg_pointers.data(), envp.data())
                     : ::posix_spawn(&pid, args[0].c_str(), &actions, &attr, arg_pointers.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(os_error_description(rc));
  reap_in_background(pid);
  return {};
}

Status launch_desktop_entry(const DesktopEntry& entry) {
  std::optional<std::string> activation_error;
  if (const std::optional<std::string> id = dbus_application_id(entry)) {
    // Without a session bus, or with one that does not answer or does not know the
    // application, the entry's own command is the way (GLib too runs it without a bus).
    DBusActivation activation = activate_over_dbus(*id);
    if (activation.outcome == DBusActivation::kSent) return {};
    if (activation.outcome != DBusActivation::kNoBus) activation_error = std::move(activation.error);
  }
  const std::optional<std::vector<std::string>> command = desktop_entry_command(entry);
  if (!command) {
    if (activation_error && entry.exec.empty()) return fail(*activation_error);
    // GLib's own words for an entry it cannot start.
    return fail(entry.exec.empty() ? "Desktop file didn't specify Exec field" : "Unable to parse the Exec field");
  }
  // Started applications learn which entry started them, as from any GLib launcher.
  Status started = start_detached_program(*command, true, entry.working_dir,
                                          {"GIO_LAUNCHED_DESKTOP_FILE=" + entry.file.string()});
  if (!started && entry.terminal && !program_found(command->front())) {
    std::string looked_for;
    for (const auto& candidate : kTerminals) looked_for += std::string(candidate.first) + ", ";
    return fail("it runs in a terminal and none is installed (looked for " + looked_for + "and " +
                command->front() + "): " + started.error());
  }
  return started;
}

}  // namespace velmora
