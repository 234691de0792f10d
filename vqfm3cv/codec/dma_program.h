// Direct programming of the PC's 8237 DMA controllers for the mixer ring: auto-initialize
// demand-mode reads over the whole ring, the mask that stops it, and the current address that
// the interrupt code, the wave stream's position and API 12 work from.
#pragma once
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;

// Channels 0-3 and 5-7; channel 4 cascades and is never programmed.
constexpr bool IsDmaChannelUsable(uint32_t channel) { return channel <= 7 && channel != 4; }

// `count` units (bytes on 0-3, words on 5-7) from physical `phys`, then unmasked. A channel
// outside the controller's range writes nothing.
void Dma8Program(Vqfm3cv& d, uint8_t channel, uint32_t phys, uint32_t count);
void Dma16Program(Vqfm3cv& d, uint8_t channel, uint32_t phys, uint32_t count);
// Resets the ring's fill position and silence countdown and programs the channel for the ring.
bool DmaStart(Vqfm3cv& d, uint8_t channel);
bool DmaMask(Vqfm3cv& d, uint8_t channel);
// The controller's current address of a channel: the lower of two readings plus 1, doubled on
// channels 5-7 (low 16 bits there; 0x10000 possible on 0-3). 0 for an unusable channel.
uint32_t DmaReadAddress(Vqfm3cv& d, uint8_t channel);

}  // namespace vqfm3cv
