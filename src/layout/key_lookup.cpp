#include "layout/key_lookup.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "appdata/app_data.h"
#include "text/unicode.h"

namespace velmora {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

FileText failure(int code) { return FileText{false, os_error_description(code)}; }

}  // namespace

FileText read_utf8_file(const std::string& path) {
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return failure(errno);
  std::string text;
  char buffer[16384];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    text.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  // Reading a folder opens fine on some systems and fails on the first read.
  if (std::ferror(file.get())) return failure(errno != 0 ? errno : EIO);
  if (!text::is_valid_utf8(text)) return FileText{false, "stream did not contain valid UTF-8"};
  return FileText{true, std::move(text)};
}

KeyLookup lookup_key_action(const FileText& file, std::string_view layer, std::string_view key) {
  KeyLookup result;
  if (!file.ok) {
    result.outcome = KeyLookup::Outcome::kUnreadable;
    result.message = file.text_or_error;
    return result;
  }
  const std::string& text = file.text_or_error;
  if (text::is_blank(text)) {
    result.outcome = KeyLookup::Outcome::kEmpty;
    return result;
  }
  // The JSON reader stops at a NUL byte as if the text ended there, which would accept
  // "{}\0garbage"; a NUL is never valid JSON outside a string, and inside one it must be escaped.
  if (text.find('\0') != std::string::npos) {
    result.outcome = KeyLookup::Outcome::kInvalid;
    result.message = "syntax error: the text contains a NUL byte";
    return result;
  }
  // The JSON reader skips a byte-order mark by itself; the file format has none, and a file
  // that starts with one is invalid.
  if (text.starts_with("\xEF\xBB\xBF")) {
    result.outcome = KeyLookup::Outcome::kInvalid;
    result.message = "syntax error: the text begins with a byte-order mark";
    return result;
  }
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(text, nullptr, true, false);
  } catch (const nlohmann::json::exception& e) {
    result.outcome = KeyLookup::Outcome::kInvalid;
    result.message = e.what();
    return result;
  }
  const auto member = [](const nlohmann::json& object, std::string_view name) -> const nlohmann::json* {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
  };
  const nlohmann::json* layer_object = member(root, layer);
  const nlohmann::json* entry = layer_object ? member(*layer_object, key) : nullptr;
  if (entry == nullptr) {
    result.outcome = KeyLookup::Outcome::kNotFound;
    return result;
  }
  if (entry->is_null()) {
    result.outcome = KeyLookup::Outcome::kNull;
    return result;
  }
  result.outcome = KeyLookup::Outcome::kAction;
  const nlohmann::json* type = member(*entry, "type");
  result.kind = type && type->is_string() ? type->get<std::string>() : "empty";
  if (const nlohmann::json* value = member(*entry, "value")) result.value = *value;
  return result;
}

}  // namespace velmora
