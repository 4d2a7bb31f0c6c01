#pragma once
// Things found where a program keeps a private file of its own: a link to another file of the
// user's, a FIFO, a folder, another user's file, a file others may read. Each is planted in a
// fresh folder together with what it leads to, and the planted target can be compared
// afterwards, byte for byte, with what it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace velmora::testing {

enum class Planted { kHardLink, kSymlink, kSymlinkToFifo, kFifo, kFolder, kForeignOwner, kReadableByOthers };

struct PlantedCase {
  const char* name;
  Planted kind;
};

inline const std::vector<PlantedCase>& planted_cases() {
  static const std::vector<PlantedCase> cases = {
      {"a hard link to another file of the user's", Planted::kHardLink},
      {"a symbolic link to another file of the user's", Planted::kSymlink},
      {"a symbolic link to a FIFO", Planted::kSymlinkToFifo},
      {"a FIFO", Planted::kFifo},
      {"a folder", Planted::kFolder},
      {"another user's file", Planted::kForeignOwner},
      {"a file others may read", Planted::kReadableByOthers},
  };
  return cases;
}

// What a planted target is: its type, permissions, owner and bytes (for a folder, the bytes of
// the file inside).
struct TargetState {
  mode_t mode = 0;
  uid_t owner = 0;
  std::string bytes;
  bool operator==(const TargetState&) const = default;
};

class PlantedFile {
 public:
  // Plants `kind` at dir/name; `content` is the bytes of the file it is or leads to. Another
  // user's file needs root, which can give a file away: `possible()` says whether it was.
  PlantedFile(const TempDir& dir, const std::string& name, Planted kind, const std::string& content)
      : path_(dir / name) {
    switch (kind) {
      case Planted::kHardLink:
        target_ = dir / "elsewhere";
        write(target_, content, 0600);
        std::filesystem::create_hard_link(target_, path_);
        break;
      case Planted::kSymlink:
        target_ = dir / "elsewhere";
        write(target_, content, 0600);
        std::filesystem::create_symlink(target_, path_);
        break;
      case Planted::kSymlinkToFifo:
        target_ = dir / "fifo";
        ::mkfifo(target_.c_str(), 0600);
        std::filesystem::create_symlink(target_, path_);
        break;
      case Planted::kFifo:
        target_ = path_;
        ::mkfifo(target_.c_str(), 0600);
        break;
      case Planted::kFolder:
        target_ = path_;
        std::filesystem::create_directory(path_);
        write(path_ / "inside", content, 0600);
        break;
      case Planted::kForeignOwner:
        target_ = path_;
        write(path_, content, 0600);
        possible_ = ::geteuid() == 0 && ::chown(path_.c_str(), 65534, 65534) == 0;
        break;
      case Planted::kReadableByOthers:
        target_ = path_;
        write(path_, content, 0644);
        break;
    }
    // Held open, so that the target is still there to compare when its name was replaced.
    fd_ = ::open(target_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    before_ = state();
  }
  ~PlantedFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  PlantedFile(const PlantedFile&) = delete;
  PlantedFile& operator=(const PlantedFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool possible() const { return possible_; }
  // The target as it was planted.
  const TargetState& before() const { return before_; }
  // The target now, through the descriptor opened at planting.
  TargetState state() const {
    TargetState s;
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return s;
    s.mode = st.st_mode;
    s.owner = st.st_uid;
    if (S_ISREG(st.st_mode)) {
      char buf[4096];
      for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
        if (n <= 0) break;
        s.bytes.append(buf, static_cast<size_t>(n));
        at += n;
      }
    } else if (S_ISDIR(st.st_mode)) {
      std::ifstream in(target_ / "inside");
      std::stringstream text;
      text << in.rdbuf();
      s.bytes = text.str();
    }
    return s;
  }

 private:
  static void write(const std::filesystem::path& path, const std::string& content, mode_t mode) {
    std::ofstream(path) << content;
    ::chmod(path.c_str(), mode);
  }

  std::filesystem::path path_;
  std::filesystem::path target_;
  bool possible_ = true;
  int fd_ = -1;
  TargetState before_;
};

}  // namespace velmora::testing
