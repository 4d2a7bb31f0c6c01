#pragma once
// Desktop entries read and started by the program itself, by their own path.
//
// GDesktopAppInfo is never constructed: since GLib 2.72 every one of its constructors (from a
// file name and from a key file alike) first builds GIO's index of all application folders,
// and that walk follows links without end (two links back to an applications folder make it
// branch at every level). The rules below are the ones GLib applies to a single entry, so the
// program lists, draws and starts the same applications as GLib would.
#include <gio/gio.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalog/entry_rules.h"
#include "common/result.h"

namespace velmora {

// Desktop entries are a few kilobytes; anything far larger is not one.
inline constexpr std::size_t kMaxDesktopEntryBytes = 256 * 1024;

// The file's text; nothing when it cannot be read, is not a regular file or is too large.
// The open never blocks (a FIFO named "x.desktop").
std::optional<std::string> read_desktop_entry_text(const std::filesystem::path& file);

// One application entry, as read from its file.
struct DesktopEntry {
  std::filesystem::path file;
  std::string name;         // Name in the user's language, untrimmed
  std::string exec;         // Exec, possibly empty
  std::string working_dir;  // Path, possibly empty
  std::string icon;         // Icon, possibly empty
  bool terminal = false;
  bool dbus_activatable = false;
  bool hidden = false;
  bool no_display = false;
  std::vector<std::string> only_show_in;
  std::vector<std::string> not_show_in;
};

// The application the text describes, or nothing when GLib would not take it for one: the
// first group is not [Desktop Entry], Type is not Application, TryExec names no program
// found, or the program of Exec is not found. With `programs`, a program searched once is
// not searched again: give the same one to the entries of one listing.
std::optional<DesktopEntry> parse_application_entry(const std::filesystem::path& file, const std::string& text,
                                                    ProgramsFound* programs = nullptr);

// The same for a file, read as read_desktop_entry_text does.
std::optional<DesktopEntry> read_application_entry(const std::filesystem::path& file,
                                                   ProgramsFound* programs = nullptr);

// Not Hidden, not NoDisplay, and OnlyShowIn/NotShowIn allow one of the desktops named in
// $XDG_CURRENT_DESKTOP (the first that either list names decides).
bool shown_on_this_desktop(const DesktopEntry& entry);

// The entry's icon (a new reference), or null when it names none: an absolute path is a
// file icon, anything else a theme icon name (a stray ".png", ".svg" or ".xpm" dropped).
GIcon* desktop_entry_icon(const DesktopEntry& entry);

// The D-Bus name of an entry that starts through D-Bus activation: the file name without
// ".desktop" when DBusActivatable is set and that is a valid bus name; else nothing.
std::optional<std::string> dbus_application_id(const DesktopEntry& entry);

// The program and arguments of Exec with its field codes expanded for a start without files,
// and the terminal in front when Terminal is set; nothing when Exec is empty or malformed.
std::optional<std::vector<std::string>> desktop_entry_command(const DesktopEntry& entry);

// Starts a program that is never waited for (collected in the background): `argv[0]` searched
// on PATH when asked, in `working_dir` when one is given, with the process environment plus
// `extra_env` ("NAME=value"). Descriptors, the signal mask and ignored signals are not
// inherited.
Status start_detached_program(const std::vector<std::string>& argv, bool search_path,
                              const std::string& working_dir = {},
                              const std::vector<std::string>& extra_env = {});

// Starts the application and returns once it is on its way: by D-Bus activation when the
// entry asks for it and the session bus can start it, else by running its command (also when
// the bus has not answered within a second). A failure carries the description that the bus,
// GLib or the system gives; one of Terminal=true names the terminals looked for.
Status launch_desktop_entry(const DesktopEntry& entry);

}  // namespace velmora
