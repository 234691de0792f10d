// A DOS program as the port steps it makes, run in a DOS VM through the I/O traps: each step a
// byte output, a byte input or a wait of simulated time, and the bytes the inputs read, in order.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "machine/pc.h"

namespace machine {

struct PortStep {
  enum Kind : uint8_t { kOut, kIn, kWait };
  Kind kind;
  uint16_t port = 0;
  uint8_t value = 0;  // written by kOut
  uint32_t wait_us = 0;  // passed by kWait, with the machine running meanwhile

  static PortStep Out(uint16_t port, uint8_t value) { return {kOut, port, value}; }
  static PortStep In(uint16_t port) { return {kIn, port}; }
  static PortStep Wait(uint32_t us) { return {kWait, 0, 0, us}; }
};

// Runs the steps in `vm`; returns what each kIn read.
std::vector<uint8_t> RunDosProgram(Pc& pc, uint32_t vm, std::span<const PortStep> steps);

// The steps a DOS program makes to program DMA channel `channel` (0-3, 5-7) for a transfer of
// `units` units (bytes on 0-3, words on 5-7) at `address` of its own memory with mode byte `mode`
// (transfer type and auto-initialize; the channel bits are added), ending with the unmask.
std::vector<PortStep> DmaProgramSteps(int channel, uint32_t address, uint32_t units, uint8_t mode);

// The program's handler of hardware line `irq` (0-15): the line unmasked in its virtual PIC;
// at each virtual interrupt `body` runs (the handler's own port accesses), then its EOI.
void InstallDosIrqHandler(Pc& pc, uint32_t vm, int irq, std::function<void()> body);

}  // namespace machine
