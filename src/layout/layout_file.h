#pragma once
// keymaps.json as the configuration window saves and loads it: opaque text.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::string_view kKeymapsFileName = "keymaps.json";
inline constexpr std::string_view kNoSavedLayout = "No saved layout on this PC yet.";

// app_data_dir() joined with "keymaps.json"; computing it may create the folder.
std::filesystem::path keymaps_path();

// Stores the text unchanged as the whole file, through a symbolic link to its target, keeping
// an existing file's permissions; a new file is readable by the owner alone. Nothing on
// success, else the failure's description. Readers see the old file or the new one, never a
// mix.
std::optional<std::string> save_layout(std::string_view json_text);

struct LoadedLayout {
  bool ok = false;
  std::string text_or_error;  // the file's text, or the error text for the window
};

// The stored text exactly; "No saved layout on this PC yet." when there is no file to query.
// Removes what an unfinished save left behind first.
LoadedLayout load_layout();

}  // namespace velmora
