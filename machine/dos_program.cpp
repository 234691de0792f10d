/*
 * Plays a DOS program's port accesses against the machine one after another, builds the access
 * list that sets up a DMA transfer, and stands in for the program's interrupt handler. The steps
 * are plain data, so a list from DmaProgramSteps can be joined with others before it is run.
 */
#include "machine/dos_program.h"

#include <array>
#include <utility>

#include "platform/platform.h"
#include "platform/vpicd.h"

namespace machine {

std::vector<uint8_t> RunDosProgram(Pc& pc, uint32_t vm, std::span<const PortStep> steps) {
  std::vector<uint8_t> read;
  for (const PortStep& s : steps) {
    switch (s.kind) {
      case PortStep::kOut: pc.DosOut(vm, s.port, s.value); break;
      case PortStep::kIn: read.push_back(pc.DosIn(vm, s.port)); break;
      case PortStep::kWait: pc.RunFor(s.wait_us); break;
    }
  }
  return read;
}

std::vector<PortStep> DmaProgramSteps(int channel, uint32_t address, uint32_t units, uint8_t mode) {
  static constexpr std::array<uint16_t, 8> kPagePort = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};
  const bool word = channel >= 4;
  const int ch = channel & 3;
  // Register r of the channel's controller: consecutive ports on the first, even ones on the second.
  auto reg = [word](int r) { return uint16_t(word ? 0xC0 + 2 * r : r); };
  // Word channels hold the address in words. On channel 5, address 0x23456 gives 0x1A2B here,
  // while the page port still gets byte-address bits 16-23, 0x02.
  const uint32_t register_address = word ? (address >> 1) & 0xFFFF : address & 0xFFFF;
  // The controller counts one past the programmed value: 4096 units are written as 0x0FFF.
  const uint32_t count = units - 1;
  return {
      {PortStep::kOut, reg(0x0A), uint8_t(0x04 | ch)},  // mask
      {PortStep::kOut, reg(0x0C), 0},                    // clear the byte flip-flop
      {PortStep::kOut, reg(0x0B), uint8_t((mode & 0xFC) | ch)},
      {PortStep::kOut, reg(2 * ch), uint8_t(register_address)},
      {PortStep::kOut, reg(2 * ch), uint8_t(register_address >> 8)},
      {PortStep::kOut, kPagePort[channel], uint8_t(address >> 16)},
      {PortStep::kOut, reg(2 * ch + 1), uint8_t(count)},
      {PortStep::kOut, reg(2 * ch + 1), uint8_t(count >> 8)},
      {PortStep::kOut, reg(0x0A), uint8_t(ch)},  // unmask
  };
}

void InstallDosIrqHandler(Pc& pc, uint32_t vm, int irq, std::function<void()> body) {
  platform::Vpicd& vpicd = pc.plat().vpicd;
  // The handler sees the VM's other lines too and leaves those without an EOI. It keeps a
  // reference to the VPICD, so it must not outlive the machine.
  vpicd.SetVmHandler(vm, [&vpicd, irq, body = std::move(body)](uint32_t v, int line, uint8_t) {
    if (line != irq) return;
    body();
    vpicd.VirtualEoi(v, line);
  });
  // Unmasked only once the handler is in place, so an interrupt already waiting finds it.
  vpicd.SetVirtualMask(vm, irq, false);
}

}  // namespace machine
