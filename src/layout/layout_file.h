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
// carries its description. Readers see the old file or the new one, never a mix. A text
// larger than a load accepts is refused, the file untouched. A file the window could not have
// loaded (unreadable, not UTF-8, holding a NUL byte, too large) is first kept beside it as
// keymaps.unreadable-<date>[-N].json, never replacing an earlier one, and a line logged; when
// it cannot be kept, nothing is saved.
Status save_layout(std::string_view json_text);

// The stored text exactly (without a leading byte-order mark), or the error text for the
// window: "No saved layout on this PC yet." when there is no file to query. Removes what an
// unfinished save left behind first.
Result<std::string> load_layout();

}  // namespace velmora
