#pragma once
// The USB vendor ID in a device instance identifier ("USB\VID_2E8A&PID_000A&MI_00\...").
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::win {

// The four hexadecimal digits after "VID_" in the identifier; nothing when there are none.
std::optional<std::uint16_t> vendor_id_from_instance_id(std::wstring_view instance_id);

}  // namespace velmora::win
