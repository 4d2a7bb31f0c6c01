#pragma once
// A bound on JSON nesting, checked on the text before any tree is built. The JSON library
// copies and compares values recursively, so a tree as deep as an untrusted text can make it
// would exhaust a thread's stack; no real layout or page message comes near the limit.
#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::size_t kMaxJsonDepth = 512;

// True when arrays and objects in `text` nest deeper than `limit` (strings are skipped as JSON
// reads them). Looks only at the bytes; a text that is not JSON at all may pass and is left
// for the parser to refuse. Runs in constant stack space.
bool json_nesting_exceeds(std::string_view text, std::size_t limit = kMaxJsonDepth);

// The parse error for such a text.
std::string json_too_deep_message(std::size_t limit = kMaxJsonDepth);

}  // namespace velmora
