#pragma once
// The RemoteDesktop portal's restore token: the desktop's permission to type, kept across
// logins. Whoever has it controls the keyboard without being asked, so it is read and written
// only as a private file of the user's: never through a link of any kind.
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace velmora {

// Where the token lives: in the application-data folder.
std::filesystem::path restore_token_path();

// The token, when the path is a regular file of the user's with one link and holds one. A
// token others could read is made private first. Anything else (a link, a FIFO, a folder,
// another user's file) is not read.
std::optional<std::string> read_restore_token(const std::filesystem::path& path);

// Writes the token to a new private file beside the path and renames it into place, so that
// whatever the name held (a link, a FIFO) is replaced and never written through. A failure
// carries its description.
Status save_restore_token(const std::filesystem::path& path, const std::string& token);

}  // namespace velmora
