// The Sound Blaster mixer as the driver addresses it: index at SbBase + 4, data at SbBase + 5.
#pragma once
#include <cstdint>

namespace vqfm3cv {

inline constexpr uint16_t kMixerIndex = 0x4;
inline constexpr uint16_t kMixerData = 0x5;

inline constexpr uint8_t kMixerReset = 0x00;
inline constexpr uint8_t kMixerVoice = 0x04;
inline constexpr uint8_t kMixerMic = 0x0A;
inline constexpr uint8_t kMixerInput = 0x0C;
inline constexpr uint8_t kMixerOutput = 0x0E;
inline constexpr uint8_t kMixerMaster = 0x22;
inline constexpr uint8_t kMixerFm = 0x26;
inline constexpr uint8_t kMixerCd = 0x28;
inline constexpr uint8_t kMixerLine = 0x2E;

}  // namespace vqfm3cv
