#include <string>

#include "appdata/app_data.h"

namespace velmora {

void debug_log(std::string_view text) {
  // One append of text + LF, so the line feed never parts from its text.
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  const std::filesystem::path dir = app_data_dir();
  append_line_bounded(dir / std::string(kDebugLogName), dir / std::string(kOldDebugLogName), line,
                      kDebugLogLimit);
}

}  // namespace velmora
