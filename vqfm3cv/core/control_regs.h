// The chip's indexed control registers (index port, data port + 1): access, start-up
// programming, shut-down reset, the traps that keep other VMs from changing them, save/restore.
#pragma once
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;

namespace ctl {
inline constexpr uint8_t kPower = 0x01;
inline constexpr uint8_t kZv = 0x02;  // bit 0: ZV port on
inline constexpr uint8_t kIrqRouting = 0x03;
inline constexpr uint8_t kCodecLineStatus = 0x04;
inline constexpr uint8_t kOtherLineStatus = 0x05;
inline constexpr uint8_t kDmaConfig = 0x06;
inline constexpr uint8_t kGeneration = 0x0A;  // bits 0..2: generation - 1
inline constexpr uint8_t kReg17 = 0x17;
inline constexpr uint8_t kZvOn = 0x01;
}  // namespace ctl

uint8_t CtlRead(Vqfm3cv& d, uint16_t index_port, uint8_t index);
void CtlWrite(Vqfm3cv& d, uint16_t index_port, uint8_t index, uint8_t value);

struct CtlLines {
  uint32_t WssIrq, SbIrq, MpuIrq;
};
// The routing value of register 3 for the three lines (low bytes compared, 0xFF none).
uint8_t CtlIrqRouting(const CtlLines& lines);
void CtlProgram(Vqfm3cv& d, uint16_t control_base, const CtlLines& lines, uint32_t ctl6_value);
void CtlReset(Vqfm3cv& d, uint16_t control_base, uint32_t ctl6_value);
bool CtlInstallTraps(Vqfm3cv& d, uint16_t control_base);
void CtlRemoveTraps(Vqfm3cv& d, uint16_t control_base);
void CtlSaveRegs(Vqfm3cv& d, uint32_t instance);
void CtlRestoreRegs(Vqfm3cv& d, uint32_t instance);

// The ZV bit of register 2, which FM (and MIDI out beside a wavetable processor) keeps off while
// owned; the arbitration manages it only when ZV is enabled on a chip of generation 2 or later.
bool ZvManaged(Vqfm3cv& d, uint32_t instance);
void ZvOff(Vqfm3cv& d, uint16_t control_base);
void ZvOn(Vqfm3cv& d, uint16_t control_base);

void RegisterControlRegisterCode(Vqfm3cv& d);

}  // namespace vqfm3cv
