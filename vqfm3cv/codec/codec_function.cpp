#include "vqfm3cv/codec/codec_function.h"

#include "vqfm3cv/core/driver.h"

namespace vqfm3cv {

// Empty until the function's own issue builds it.
void CodecBringUp(Vqfm3cv&, uint32_t) {}
void CodecTeardown(Vqfm3cv&, uint32_t) {}
void CodecSuspend(Vqfm3cv&, uint32_t) {}
void CodecResume(Vqfm3cv&, uint32_t) {}

void CodecDisableLocalTraps(Vqfm3cv&, uint32_t, uint32_t) {}
void CodecEnableLocalTraps(Vqfm3cv&, uint32_t, uint32_t) {}
void CodecDmaEnable(Vqfm3cv&, uint32_t) {}
void CodecDmaDisable(Vqfm3cv&, uint32_t) {}
void RegisterCodecCode(Vqfm3cv&) {}

}  // namespace vqfm3cv
