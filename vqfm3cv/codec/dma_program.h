// Direct programming of the PC's 8237 DMA controllers.
#pragma once
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;

// The controller's current address of a channel: the lower of two readings plus 1, doubled on
// channels 5-7.
uint32_t DmaReadAddress(Vqfm3cv& d, uint8_t channel);

}  // namespace vqfm3cv
