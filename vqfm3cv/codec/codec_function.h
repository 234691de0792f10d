// The codec function of a device instance: its interrupt line and DMA channels claimed from
// VPICD and VDMAD, its eight ports trapped, the DMA buffers and the ring allocated, the codec
// put into mode 2; the arbiter's hooks for local trapping and the chip's DMA enables; suspend
// and resume.
#pragma once
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;
struct HandOver;
enum class Acquired : uint8_t;

inline constexpr uint32_t kCodecBufferAKb = 16;
inline constexpr uint32_t kCodecBufferBKb = 64;
inline constexpr uint32_t kCodecRingKb = 8;

// A BringUpResult: 0 ok, 0x24 the first-generation port is missing or the configuration
// cannot be expressed, 0x13 a buffer could not be allocated.
uint32_t CodecBringUp(Vqfm3cv& d, uint32_t instance);
void CodecTeardown(Vqfm3cv& d, uint32_t instance);
uint32_t CodecSuspend(Vqfm3cv& d, uint32_t instance);
uint32_t CodecResume(Vqfm3cv& d, uint32_t instance);

void CodecDisableLocalTraps(Vqfm3cv& d, uint32_t instance, uint32_t vm);
void CodecEnableLocalTraps(Vqfm3cv& d, uint32_t instance, uint32_t vm);
void CodecDmaEnable(Vqfm3cv& d, uint32_t instance);
void CodecDmaDisable(Vqfm3cv& d, uint32_t instance);

// Wave out's and wave in's hand-over steps for the arbitration.
Acquired CodecWaveOutAcquire(Vqfm3cv& d, HandOver& h);
void CodecWaveOutRelease(Vqfm3cv& d, const HandOver& h);
Acquired CodecWaveInAcquire(Vqfm3cv& d, HandOver& h);
void CodecWaveInRelease(Vqfm3cv& d, const HandOver& h);
// The codec's trap handler, DMA callback and interrupt descriptor. Registered once, from the
// driver's constructor.
void RegisterCodecCode(Vqfm3cv& d);

}  // namespace vqfm3cv
