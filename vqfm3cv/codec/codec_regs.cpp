#include "vqfm3cv/codec/codec_regs.h"

#include "vqfm3cv/core/driver.h"

namespace vqfm3cv {

// Empty until the codec's own issue builds it.
uint8_t CodecReadReg(Vqfm3cv&, uint32_t, uint8_t) { return 0; }
void CodecWriteReg(Vqfm3cv&, uint32_t, uint8_t, uint8_t) {}

}  // namespace vqfm3cv
