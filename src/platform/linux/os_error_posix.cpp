#include <cstring>
#include <string>

#include "appdata/app_data.h"
#include "text/unicode.h"

namespace velmora {

std::string os_error_message(int code) {
  char buffer[256];
  // GNU strerror_r returns the message, which may or may not live in the buffer.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return std::string(text::trim_white_space(message));
}

std::string os_error_description(int code) {
  return os_error_message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace velmora
