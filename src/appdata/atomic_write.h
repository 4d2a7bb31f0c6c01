#pragma once
// Replacing a file's contents so that readers see either the old or the new file, never a
// part of one.
#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace velmora {

// Writes the bytes to a temporary file in the same folder, makes them durable and moves the
// file over `path`. A failure carries its description ("... (os error N)"); on failure the old
// file is untouched and no temporary file is left behind. Implemented by the platform backend.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velmora
