#pragma once
// The files the keyboards keep for themselves (the X input journal, the portal's restore
// token) are used only when they are what the program made: a regular file of the user's
// under one name. A hard link would let a write reach another file of the user's, a FIFO
// would block, and another user's file is not this program's to read or rely on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

inline bool is_own_single_file(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid();
}

// The flags every such file is opened with: a symbolic link is never followed, and nothing
// that is not a regular file can hold the open up.
inline constexpr int kOwnFileOpenFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

}  // namespace velmora
