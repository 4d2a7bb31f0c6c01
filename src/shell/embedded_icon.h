#pragma once
// The raw 32 x 32 RGBA pixels of icons/32x32.rgba, compiled in at build time.
#include <cstdint>
#include <span>

namespace velmora {

std::span<const std::uint8_t> embedded_icon_rgba();

}  // namespace velmora
