#pragma once
// keymaps.json as the configuration window saves and loads it: opaque text.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velmora {

inline constexpr std::string_view kKeymapsFileName = "keymaps.json";
inline constexpr std::string_view kNoSavedLayout = "No saved layout on this PC yet.";

// app_data_dir() joined with "keymaps.json"; computing it may create the folder.
std::filesystem::path keymaps_path();

// Stores the text unchanged as the whole file, through a symbolic link to its target, keeping
// an existing file's permissions; a new file is readable by the owner alone. A failure
// carries its description. Readers see the old file or the new one, never a mix.
Status save_layout(std::string_view json_text);

// The stored text exactly, or the error text for the window: "No saved layout on this PC
// yet." when there is no file to query. Removes what an unfinished save left behind first.
Result<std::string> load_layout();

}  // namespace velmora
