#pragma once
// Reading a whole file that the user or another program may have replaced by anything: a
// FIFO, a device, a link to /dev/zero, a file of gigabytes. Only a regular file within the
// size limit is read; anything else fails at once, without blocking.
#include <cstddef>
#include <filesystem>
#include <string>

#include "common/result.h"

namespace velmora {

// Far above any layout or desktop entry the program writes or meets.
inline constexpr std::size_t kMaxReadBytes = std::size_t{8} << 20;

// The file's bytes; else the failure's description: "<system message> (os error N)" (a
// folder is "Is a directory"), "not a regular file", or "larger than N bytes".
// Implemented by the platform backend.
Result<std::string> read_regular_file(const std::filesystem::path& path,
                                      std::size_t max_bytes = kMaxReadBytes);

}  // namespace velmora
