#pragma once
// A single pass over keymaps.json that checks it is one strict JSON text (RFC 8259) and finds
// the one entry a key event needs, without building the tree of the whole file. Every key
// press reads the file afresh, and building the whole tree costs several times the read.
#include <string_view>

namespace velmora {

struct EntryScan {
  enum class Kind { kInvalid, kNotFound, kFound };
  Kind kind = Kind::kInvalid;
  // kFound: the bytes of the entry's value (of the last occurrence of the key within the last
  // occurrence of the layer, as a JSON reader that keeps the last duplicate sees it).
  std::string_view entry;
};

// A text nested deeper than kMaxJsonDepth is invalid. `text` must hold no NUL byte. Numbers follow the JSON reader's rule of failing on a value
// too large for a double.
EntryScan scan_for_entry(std::string_view text, std::string_view layer, std::string_view key);

}  // namespace velmora
