// Entering and leaving the chip's power levels: the outputs saved and muted, the synthesizer put
// to sleep, the power bits or partial registers written with the power notification around them,
// and the wake that clears them step by step and writes the saved levels back.
#pragma once
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;

// The longest wait a setting or a caller can ask of the sequences' busy waits, in ms.
inline constexpr uint32_t kMaxPowerWaitMs = 5000;

// Level 1 also serves the partial level. Each ends with PowerApplied = 1.
void EnterPowerLevel1(Vqfm3cv& d, uint32_t instance);
void EnterPowerLevel2(Vqfm3cv& d, uint32_t instance);
void EnterPowerLevel3(Vqfm3cv& d, uint32_t instance);
// Leaves level 1 to 3; PowerApplied is the caller's to clear.
void WakeFromLevel(Vqfm3cv& d, uint32_t instance, uint8_t level);

}  // namespace vqfm3cv
