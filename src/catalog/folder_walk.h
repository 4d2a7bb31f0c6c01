#pragma once
// The recursive walk over an application root.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace velmora {

// What makes two paths the same folder, whatever links lead to it.
struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t node = 0;
  bool operator==(const FolderIdentity&) const = default;
};

// The identity of the folder the path leads to after following links; nothing when the
// path cannot be queried. Implemented by the platform backend.
std::optional<FolderIdentity> folder_identity(const std::filesystem::path& folder);

// Walks `root` depth first, in the order the file system lists each folder, following
// symbolic links to files and folders alike, and calls `visit_file` for every entry that
// leads to a regular file. A link back into one of its own ancestors is not entered again,
// so the walk always ends. Unreadable folders and entries are skipped silently. A root that
// is missing or not a folder gives no visits.
void walk_folder_tree(const std::filesystem::path& root,
                      const std::function<void(const std::filesystem::path&)>& visit_file);

// The path as UTF-8 text; what cannot be represented becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace velmora
