// The four-block DMA ring that the software mixer fills at codec interrupt time: start and stop
// of the codec's playback with the 8237 channel, reshaping for a new rate or format, the kick
// that every new piece of audio gives, suspend and resume, and the wave stream's mixer wrappers.
#pragma once
#include <cstdint>
#include <optional>

#include "vqfm3cv/core/helpers.h"

namespace vqfm3cv {

class Vqfm3cv;

// True when the ring is allocated and big enough for four blocks of the longest block length
// on its channel; the output is never started otherwise.
bool MixRingUsable(const Vqfm3cv& d);
// Stride between two blocks: BlockBytes, doubled on a 16-bit channel.
uint32_t MixBlockStride(const Vqfm3cv& d);

// `instance` is the DeviceInstance address (CurrentInstance).
void MixDmaStart(Vqfm3cv& d, uint32_t instance);
void MixDmaStop(Vqfm3cv& d, uint32_t instance);
void MixDmaReconfigure(Vqfm3cv& d, uint32_t instance);
void MixDmaRestart(Vqfm3cv& d, uint32_t instance);
void MixDmaSetBlocks(Vqfm3cv& d);
void MixDmaKick(Vqfm3cv& d, uint32_t instance);
uint32_t MixDmaSuspend(Vqfm3cv& d, uint32_t instance);
uint32_t MixDmaResume(Vqfm3cv& d, uint32_t instance);
// For the codec bring-up once the ring's buffer fields are set: BlockBytes from BlockFrames and
// CurrentFrameShift, block 0 at the ring's start, blocks 1..3 laid out behind it.
void MixDmaLayOut(Vqfm3cv& d);

// The playback interrupt's refill (ring state advanced, blocks rendered, silent countdown kept).
void MixRingRefill(Vqfm3cv& d, uint32_t instance);
// The same from the interrupt, after a synthesizer stop that had to wait for the ring.
void MixRingOnPlaybackIrq(Vqfm3cv& d, uint32_t instance);

// The wave stream's wrappers of fixed pages and its mixer input channel.
std::optional<PageBlock> CAllocPages(Vqfm3cv& d, uint32_t pages);
uint32_t CFreePages(Vqfm3cv& d, uint32_t handle);
uint32_t CMixerOpen(Vqfm3cv& d, uint32_t rate, uint32_t format, uint32_t output_mode);
uint32_t CMixerSvc3(Vqfm3cv& d);
uint32_t CMixerSvc5(Vqfm3cv& d);
uint32_t CMixerSetVolume(Vqfm3cv& d, uint32_t volume);

// The ring's code that the platform or the mixer calls. Registered once, from the driver's constructor.
void RegisterRingCode(Vqfm3cv& d);

}  // namespace vqfm3cv
