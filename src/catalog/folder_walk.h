#pragma once
// The recursive walk over an application root.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>

namespace velmora {

// What makes two paths the same folder, whatever links lead to it.
struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t node = 0;
  auto operator<=>(const FolderIdentity&) const = default;
};

// The folders one scan has entered; shared by the walks of all its roots.
using WalkedFolders = std::set<FolderIdentity>;

// The identity of the folder the path leads to after following links; nothing when the
// path cannot be queried. Implemented by the platform backend.
std::optional<FolderIdentity> folder_identity(const std::filesystem::path& folder);

// Walks `root` depth first, in the order the file system lists each folder, following
// symbolic links to files and folders alike, and calls `visit_file` for every entry that
// leads to a regular file. Each real folder (device and node) is entered once, at the first
// path that leads to it, whatever links lead there again: links back into an ancestor
// cannot loop, and links that revisit the same folders by many paths cannot make the walk
// exponential. Unreadable folders and entries are skipped silently. A root that is missing
// or not a folder gives no visits.
void walk_folder_tree(const std::filesystem::path& root,
                      const std::function<void(const std::filesystem::path&)>& visit_file);
// The same, skipping the folders in `walked` and adding those it enters.
void walk_folder_tree(const std::filesystem::path& root,
                      const std::function<void(const std::filesystem::path&)>& visit_file,
                      WalkedFolders& walked);

// The path as UTF-8 text; what cannot be represented becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace velmora
