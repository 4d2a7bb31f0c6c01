#pragma once
// The answer to one command from a page: a JSON value, or an error text.
#include <nlohmann/json.hpp>

#include "common/result.h"

namespace velmora {

// The value keeps its members in the order they were written, which is the order the answers
// promise ("name" then "path", "path" then "icon"); a plain nlohmann::json would sort them.
using CommandResult = Result<nlohmann::ordered_json>;

}  // namespace velmora
