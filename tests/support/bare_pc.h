// The one test machine's bare form: the platform with the PC's 8259 and 8237 pairs and no driver,
// for the tests of those controllers, the platform's VPICD and VDMAD and the codec model, with
// the port sequences a driver or the BIOS uses on them.
#pragma once
#include <cstdint>
#include <utility>

#include "hw/dma8237.h"
#include "hw/pic8259.h"
#include "platform/platform.h"
#include "platform/port_bus.h"

namespace rig {

struct BarePc {
  platform::Platform plat{16u << 20};
  hw::Pic8259Pair pic{plat.bus, plat.cpu, plat.intack};
  hw::Dma8237Pair dma{plat.bus, plat.memory};

  void Out(uint16_t port, uint8_t v) { plat.bus.Out8(port, v); }
  uint8_t In(uint16_t port) { return plat.bus.In8(port); }

  // What the BIOS leaves: channel 4 cascading the first controller, unmasked.
  void BiosDma() { Out(0xD6, 0xC0), Out(0xD4, 0x00); }

  // Programs a channel as a driver does: mode, address, page, count (units - 1), unmask.
  void DmaProgram(int ch, uint32_t phys, uint32_t units, uint8_t mode_bits) {
    const bool word = ch >= 4;
    const int n = ch & 3;
    const uint16_t step = word ? 2 : 1;
    const uint16_t addr_port = uint16_t((word ? 0xC0 : 0x00) + step * 2 * n);
    const uint16_t ctl = word ? 0xD0 : 0x08;
    const uint32_t address = word ? phys >> 1 : phys;
    Out(uint16_t(ctl + (word ? 6 : 3)), uint8_t(mode_bits | n));
    Out(uint16_t(ctl + (word ? 8 : 4)), 0);
    Out(addr_port, uint8_t(address)), Out(addr_port, uint8_t(address >> 8));
    Out(hw::dma::kPagePort[ch], uint8_t(phys >> 16));
    Out(uint16_t(ctl + (word ? 8 : 4)), 0);
    const uint16_t count_port = uint16_t(addr_port + step);
    Out(count_port, uint8_t(units - 1)), Out(count_port, uint8_t((units - 1) >> 8));
    Out(uint16_t(ctl + (word ? 4 : 2)), uint8_t(n));
  }
  // The channel's current address register as a driver reads it.
  uint16_t DmaAddress(int ch) {
    const bool word = ch >= 4;
    const uint16_t port = uint16_t(word ? 0xC0 + 4 * (ch & 3) : 2 * ch);
    Out(word ? 0xD8 : 0x0C, 0);
    return uint16_t(In(port) | (In(port) << 8));
  }
};

}  // namespace rig
