// State of the link to the software synthesizer: the settings its next start uses, and the
// handles of the running engine and of its mixer input.
#pragma once
#include <cstdint>

namespace vqfm3cv {

inline constexpr uint32_t kSynthNoStream = 0xFF;

struct LinkState {
  uint32_t SynthRate = 22050;
  uint32_t SynthFormat = 3;  // 16-bit stereo, never changed
  uint32_t SynthVoices = 24;
  uint32_t SynthEffect = 0;
  uint32_t MpuOutMode = 0;  // non-zero: DOS MPU-401 output goes to the synthesizer
  uint32_t SynthStreamVolume = 0;
  uint32_t SynthStreamHandle = kSynthNoStream;
  uint32_t SynthOpenHandle = 0;
  uint32_t SynthStartHandle = 0;
  // A close that found the link running and its stop refused: the synthesizer's page is given
  // back once the pending stop succeeds, never while the mixer may still render through it.
  uint32_t SynthClosePending = 0;
};

}  // namespace vqfm3cv
