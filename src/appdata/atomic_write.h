#pragma once
// Replacing a file's contents so that readers see either the old or the new file, never a
// part of one.
#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace velmora {

// Who may read a file that a write creates; a file that exists keeps its own permissions.
enum class NewFileAccess {
  kShared,   // as the user's defaults say (the umask)
  kPrivate,  // the owner alone
};

// Writes the bytes to a temporary file in the same folder, makes them durable and moves the
// file over `path`. A `path` that is a symbolic link is written through: its final target
// gets the new contents (the temporary file then lives in the target's folder) and the link
// stays. A failure carries its description ("... (os error N)"); on failure the old file is
// untouched and no temporary file is left behind. Temporary files of the same target left by
// an earlier write that never finished are removed first. Implemented by the platform backend.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             NewFileAccess access = NewFileAccess::kShared);

// Removes the temporary files that unfinished writes of `path` left behind (a crash in the
// middle of a save); those of a write still running are left alone.
void remove_stale_temp_files(const std::filesystem::path& path);

}  // namespace velmora
