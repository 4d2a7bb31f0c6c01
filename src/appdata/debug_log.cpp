#include <cstdio>
#include <string>

#include "appdata/app_data.h"

namespace velmora {

void debug_log(std::string_view text) {
  // One append of text + LF: two threads logging at once never split a line from its
  // line feed (O_APPEND / FILE_APPEND_DATA writes are positioned at the end atomically).
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  const std::filesystem::path path = app_data_dir() / std::string(kDebugLogName);
  std::FILE* file = std::fopen(path.string().c_str(), "ab");
  if (file == nullptr) return;
  std::setvbuf(file, nullptr, _IONBF, 0);
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
}

}  // namespace velmora
