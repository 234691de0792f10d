// State of the codec and mixing path.
#pragma once
#include <cstdint>

namespace vqfm3cv {

inline constexpr uint32_t kMixSynthStopPending = 0x100000;

struct CodecState {
  uint32_t MixRequestFlags = 0;
};

}  // namespace vqfm3cv
