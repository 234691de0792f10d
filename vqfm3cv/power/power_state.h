// State of power management and the wavetable-processor link.
#pragma once
#include <cstdint>

namespace vqfm3cv {

struct PowerState {
  uint32_t IdleTimeOutCount = 0;  // idle time-outs armed over all instances
  uint8_t WtpPresent = 0;
};

}  // namespace vqfm3cv
