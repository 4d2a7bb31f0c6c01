#pragma once
// Where the program keeps its per-session files (the single-instance socket and lock, the
// record of what synthetic input changed on the X server).
#include <filesystem>
#include <string>
#include <variant>

namespace velmora {

// $XDG_RUNTIME_DIR when set, else the private (0700) folder "velmora-sync" in the user's cache
// folder ($XDG_CACHE_HOME or ~/.cache), owned by this user and not a symbolic link. An error
// text when neither is usable.
std::variant<std::filesystem::path, std::string> private_runtime_dir();

}  // namespace velmora
