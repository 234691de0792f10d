// The codec function: virtualization, port traps, DMA buffers, suspend and resume.
#pragma once
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;

void CodecBringUp(Vqfm3cv& d, uint32_t instance);
void CodecTeardown(Vqfm3cv& d, uint32_t instance);
void CodecSuspend(Vqfm3cv& d, uint32_t instance);
void CodecResume(Vqfm3cv& d, uint32_t instance);

void CodecDisableLocalTraps(Vqfm3cv& d, uint32_t instance, uint32_t vm);
void CodecEnableLocalTraps(Vqfm3cv& d, uint32_t instance, uint32_t vm);
void CodecDmaEnable(Vqfm3cv& d, uint32_t instance);
void CodecDmaDisable(Vqfm3cv& d, uint32_t instance);
// The codec's trap handler and DMA callback. Registered once, from the driver's constructor.
void RegisterCodecCode(Vqfm3cv& d);

}  // namespace vqfm3cv
