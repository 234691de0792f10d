// The kinds of I/O access the VMM hands to a trap handler in ECX (and takes in Simulate_IO).
#pragma once
#include <cstdint>

namespace platform {

inline constexpr uint32_t kByteInput = 0x00;
inline constexpr uint32_t kByteOutput = 0x04;
inline constexpr uint32_t kWordInput = 0x08;
inline constexpr uint32_t kWordOutput = 0x0C;
inline constexpr uint32_t kDwordInput = 0x10;
inline constexpr uint32_t kDwordOutput = 0x14;
inline constexpr uint32_t kOutputBit = 0x04;

}  // namespace platform
