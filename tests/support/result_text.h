#pragma once
// Results as values the test macros can compare and print.
#include <optional>
#include <string>

#include "common/result.h"

namespace velmora::testing {

// The failure text, or nothing on success.
template <class T>
std::optional<std::string> error_of(const Result<T>& result) {
  if (result.ok()) return std::nullopt;
  return result.error();
}

}  // namespace velmora::testing
