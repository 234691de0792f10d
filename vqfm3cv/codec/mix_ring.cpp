#include "vqfm3cv/codec/mix_ring.h"

#include "vqfm3cv/core/driver.h"

namespace vqfm3cv {

void RegisterRingCode(Vqfm3cv&) {}

}  // namespace vqfm3cv
