#pragma once
// A copy of a file under a new name that never replaces anything already there.
#include <filesystem>

#include "common/result.h"

namespace velmora {

enum class NewCopy {
  kMade,
  kTargetExists,  // nothing was written: another file holds the name
};

// Copies the bytes of `from` into a new file `to`; on Linux it is the owner's alone, since the
// copy may hold print texts, which can be passwords. A failure carries the system's description of the
// error that stopped the copy ("No space left on device (os error 28)" on a full disk) and
// leaves no partial file behind. Implemented by the platform backend.
Result<NewCopy> copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace velmora
