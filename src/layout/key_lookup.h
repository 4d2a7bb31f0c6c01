#pragma once
// The read rules of the event path: one key's entry out of keymaps.json.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora {

// The whole file as read: its UTF-8 text, or the read failure's description
// ("... (os error N)" or "stream did not contain valid UTF-8").
struct FileText {
  bool ok = false;
  std::string text_or_error;
};

// Reads the whole file; a missing file, a read failure, anything but a regular file, a file
// larger than kMaxReadBytes or invalid UTF-8 is a failure. Never blocks on a FIFO or device.
FileText read_utf8_file(const std::string& path);

struct KeyLookup {
  enum class Outcome { kUnreadable, kEmpty, kInvalid, kNotFound, kNull, kAction };
  Outcome outcome = Outcome::kNotFound;
  // kUnreadable: the read failure's description; kInvalid: the JSON parser's message.
  std::string message;
  // kAction: the entry's "type" when it is a string, otherwise "empty".
  std::string kind;
  // kAction: the entry's "value" (null when the entry has none or is not an object).
  nlohmann::json value;
};

// Pure: applies the read rules to the file as read, for the layer and key fields exactly as
// the device sent them.
KeyLookup lookup_key_action(const FileText& file, std::string_view layer, std::string_view key);

}  // namespace velmora
