// The 8237 port sequences of the ring's channel. Each sequence that depends on the byte-pointer
// flip-flop runs with interrupts off, since the playback interrupt, the API and the wave
// stream's position use the same controller.
#include "vqfm3cv/codec/dma_program.h"

#include <algorithm>
#include <array>

#include "vqfm3cv/codec/ring_state.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/interrupts_off.h"

namespace vqfm3cv {

namespace {

// Mode: demand transfer, address increment, auto-initialize, memory to device.
constexpr uint8_t kRingMode = 0x18;
constexpr uint8_t kMaskSet = 0x04;

struct Controller {
  uint16_t mode, flip_flop, single_mask;
  uint16_t address, count;  // of the channel
};

constexpr std::array<uint16_t, 8> kPagePort = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};

constexpr Controller ControllerOf(uint8_t channel) {
  if (channel < 4) return {0x0B, 0x0C, 0x0A, uint16_t(2 * channel), uint16_t(2 * channel + 1)};
  const uint16_t n = uint16_t(channel - 4);
  return {0xD6, 0xD8, 0xD4, uint16_t(0xC0 + 4 * n), uint16_t(0xC2 + 4 * n)};
}

void Program(Vqfm3cv& d, uint8_t channel, uint16_t address, uint8_t page, uint32_t count) {
  const Controller c = ControllerOf(channel);
  const uint8_t n = channel & 3;
  const uint16_t units = uint16_t(count - 1);
  InterruptsOff guard(d.cpu);
  d.Out8(c.mode, uint8_t(kRingMode | n));
  d.Out8(c.flip_flop, 0);
  d.Out8(c.address, uint8_t(address)), d.Out8(c.address, uint8_t(address >> 8));
  d.Out8(kPagePort[channel], page);
  d.Out8(c.flip_flop, 0);
  d.Out8(c.count, uint8_t(units)), d.Out8(c.count, uint8_t(units >> 8));
  d.Out8(c.single_mask, n);
}

}  // namespace

void Dma8Program(Vqfm3cv& d, uint8_t channel, uint32_t phys, uint32_t count) {
  if (channel > 3) return;
  Program(d, channel, uint16_t(phys), uint8_t(phys >> 16), count);
}

void Dma16Program(Vqfm3cv& d, uint8_t channel, uint32_t phys, uint32_t count) {
  if (channel < 5 || channel > 7) return;
  // Word address; the page's bit 0 is not an address bit on the second controller.
  Program(d, channel, uint16_t(phys >> 1), uint8_t((phys >> 16) & 0xFE), count);
}

bool DmaStart(Vqfm3cv& d, uint8_t channel) {
  InterruptsOff guard(d.cpu);
  RingState& ring = d.ring;
  ring.NextFill = 0;
  ring.PlayingBlock = 0;
  ring.SilentCountdown = kSilentBlocksBeforeStop;
  if (channel < 4) {
    Dma8Program(d, channel, ring.RingPhys, ring.RingDmaCount);
  } else {
    Dma16Program(d, channel, ring.RingPhys, ring.RingDmaCount);
  }
  return true;
}

bool DmaMask(Vqfm3cv& d, uint8_t channel) {
  if (!IsDmaChannelUsable(channel)) return true;
  InterruptsOff guard(d.cpu);
  d.Out8(ControllerOf(channel).single_mask, uint8_t((channel & 3) | kMaskSet));
  return true;
}

uint32_t DmaReadAddress(Vqfm3cv& d, uint8_t channel) {
  if (!IsDmaChannelUsable(channel)) return 0;
  const Controller c = ControllerOf(channel);
  uint16_t first, second;
  {
    InterruptsOff guard(d.cpu);
    d.Out8(c.flip_flop, 0);
    first = uint16_t(d.In8(c.address) | d.In8(c.address) << 8);
    second = uint16_t(d.In8(c.address) | d.In8(c.address) << 8);
  }
  // The lower of two readings: a carry between the two bytes of one reading can only
  // make it too high.
  const uint32_t position = uint32_t(std::min(first, second)) + 1;
  return channel >= 4 ? (position * 2) & 0xFFFF : position;
}

}  // namespace vqfm3cv
