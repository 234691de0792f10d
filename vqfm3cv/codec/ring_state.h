// State of the mixer DMA ring that the software mixer fills at codec interrupt time.
#pragma once
#include <cstdint>

namespace vqfm3cv {

inline constexpr uint32_t kMixSynthStopPending = 0x100000;

struct RingState {
  uint32_t MixRequestFlags = 0;
};

}  // namespace vqfm3cv
