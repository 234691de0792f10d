#include "vqfm3cv/codec/dma_program.h"

#include "vqfm3cv/core/driver.h"

namespace vqfm3cv {

// Empty until the codec's own issue builds it.
uint32_t DmaReadAddress(Vqfm3cv&, uint8_t) { return 0; }

}  // namespace vqfm3cv
