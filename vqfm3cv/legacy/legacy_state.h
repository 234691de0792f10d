// State of the legacy device emulation (FM, MPU-401, Sound Blaster).
#pragma once
#include <cstdint>

namespace vqfm3cv {

struct LegacyState {
  // The virtual MPU's synthesizer link start: 0 when it was started for a DOS VM.
  uint32_t LinkStartResult = 1;
  uint32_t SysExPageHandle = 0;
};

}  // namespace vqfm3cv
