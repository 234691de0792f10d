// The two codec register layers.
#pragma once
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;

uint8_t CodecReadReg(Vqfm3cv& d, uint32_t instance, uint8_t index);
void CodecWriteReg(Vqfm3cv& d, uint32_t instance, uint8_t index, uint8_t value);

}  // namespace vqfm3cv
