#pragma once
// The text lines exchanged with the macropad: the handshake sent to it, and the
// classification of every line it sends back.
#include <optional>
#include <string_view>

#include "device/device_event.h"

namespace velmora {

// The only line ever sent to the device, once per probe.
inline constexpr std::string_view kHandshake = "PING\n";

// The event a received line stands for, or nothing when the line is to be ignored.
// The line is taken as received (line feed and surrounding White_Space included).
std::optional<DeviceEvent> classify_line(std::string_view line);

// True when a line received during a probe proves that the device is the macropad:
// "PONG", or any layer or key line.
bool is_handshake_answer(std::string_view line);

}  // namespace velmora
