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
}  // namespace vqfm3cv
