// A service's number as callers name it: the device id in the high word, the index in the low.
#pragma once
#include <cstdint>

namespace platform {

inline constexpr uint32_t ServiceNumber(uint16_t device_id, uint16_t index) {
  return (uint32_t(device_id) << 16) | index;
}

}  // namespace platform
