#pragma once
// The read rules of the event path: one key's entry out of keymaps.json.
#include <string>
#include <string_view>

#include "common/result.h"
#include "layout/key_action.h"

namespace velmora {

// Reads the whole file as UTF-8 text. A missing file, a read failure or invalid UTF-8 is a
// failure with its description ("... (os error N)" or "stream did not contain valid UTF-8").
Result<std::string> read_utf8_file(const std::string& path);

// The text after one leading UTF-8 byte-order mark, which Windows Notepad writes and JSON lets
// a reader ignore; the text itself when it has none.
std::string_view without_byte_order_mark(std::string_view text);

struct KeyLookup {
  enum class Outcome { kUnreadable, kEmpty, kInvalid, kNotFound, kNull, kAction };
  Outcome outcome = Outcome::kNotFound;
  // kUnreadable: the read failure's description; kInvalid: the JSON parser's message.
  std::string message;
  // kAction: what the entry asks for; NoAction when its "type" is not a string (which reads
  // as "empty"), names no known kind, or its "value" has the wrong shape for the kind.
  KeyAction action;
};

// Pure: applies the read rules to the file as read (one leading byte-order mark aside), for the
// layer and key fields exactly as the device sent them.
KeyLookup lookup_key_action(const Result<std::string>& file, std::string_view layer, std::string_view key);

}  // namespace velmora
