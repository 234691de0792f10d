/*
 * Reaches the chip's control registers by writing an index to one port and moving the data through
 * the next. Start-up programming, reset, the ZV switches and save/restore are all built on CtlRead
 * and CtlWrite. Two trap handlers stand on the same pair of ports for accesses made by virtual
 * machines. Their table is made at registration, which therefore has to come before
 * CtlInstallTraps or CtlProgram.
 */
#include "vqfm3cv/core/control_regs.h"

#include "platform/code_table.h"
#include "platform/io_access.h"
#include "platform/regs.h"
#include "platform/vmm.h"
#include "vqfm3cv/core/config.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/helpers.h"
#include "vqfm3cv/core/instance.h"

namespace vqfm3cv {

using platform::Regs;

// The index stays selected in the chip, so nothing may write the index port between the two
// accesses.
uint8_t CtlRead(Vqfm3cv& d, uint16_t index_port, uint8_t index) {
  d.Out8(index_port, index);
  return d.In8(uint16_t(index_port + 1));
}

void CtlWrite(Vqfm3cv& d, uint16_t index_port, uint8_t index, uint8_t value) {
  d.Out8(index_port, index);
  d.Out8(uint16_t(index_port + 1), value);
}

bool ZvManaged(Vqfm3cv& d, uint32_t instance) {
  return d.options().ZvEnabled && d.Instance(instance).ChipGeneration >= 2;
}

// Reads first so that the other seven bits survive: 0x05 becomes 0x04.
void ZvOff(Vqfm3cv& d, uint16_t control_base) {
  CtlWrite(d, control_base, ctl::kZv, uint8_t(CtlRead(d, control_base, ctl::kZv) & ~ctl::kZvOn));
}

void ZvOn(Vqfm3cv& d, uint16_t control_base) {
  CtlWrite(d, control_base, ctl::kZv, uint8_t(CtlRead(d, control_base, ctl::kZv) | ctl::kZvOn));
}

// With an MPU line the SB line is not looked at. For WSS on 5: MPU none and SB 5 gives 0x03, MPU
// none and SB 7 gives 0x21, MPU 5 gives 0x07, MPU 9 gives 0x61.
uint8_t CtlIrqRouting(const CtlLines& lines) {
  const uint8_t wss = uint8_t(lines.WssIrq), sb = uint8_t(lines.SbIrq), mpu = uint8_t(lines.MpuIrq);
  if (mpu == 0xFF) return sb == wss ? 0x03 : 0x21;
  return mpu == wss ? 0x07 : 0x61;
}

void CtlProgram(Vqfm3cv& d, uint16_t control_base, const CtlLines& lines, uint32_t ctl6_value) {
  CtlWrite(d, control_base, ctl::kPower, 0);
  CtlWrite(d, control_base, ctl::kZv, d.options().ZvEnabled ? 1 : 0);
  CtlWrite(d, control_base, ctl::kIrqRouting, CtlIrqRouting(lines));
  CtlWrite(d, control_base, ctl::kDmaConfig, uint8_t(ctl6_value));
  CtlWrite(d, control_base, ctl::kGeneration, 0x81);
  CtlInstallTraps(d, control_base);
}

void CtlReset(Vqfm3cv& d, uint16_t control_base, uint32_t ctl6_value) {
  CtlWrite(d, control_base, ctl::kPower, 0);
  CtlWrite(d, control_base, ctl::kZv, 0);
  // The mask keeps bits 2 and 6: the default 0x61 is written as 0x40.
  CtlWrite(d, control_base, ctl::kDmaConfig, uint8_t(ctl6_value & 0x44));  // only SB DMA routing stays
  CtlWrite(d, control_base, ctl::kGeneration, 0x81);
  CtlRemoveTraps(d, control_base);
}

bool CtlInstallTraps(Vqfm3cv& d, uint16_t control_base) {
  // An absolute table: the base is added once and stays.
  RebaseTrapTable(d, d.traps.control, control_base);
  return d.vmm.InstallMultIoHandlers(d.traps.control.address);
}

void CtlRemoveTraps(Vqfm3cv& d, uint16_t control_base) {
  SetTrapTablePorts(d, d.traps.control, control_base);
  UntrapIoTable(d, d.traps.control);
}

void CtlSaveRegs(Vqfm3cv& d, uint32_t instance) {
  DeviceInstance& inst = d.Instance(instance);
  // Register i goes to slot i - 1, so 1 to 14 fill slots 0 to 13. Register 0x17 is outside this
  // range and is not kept.
  for (uint8_t i = 14; i >= 1; --i) inst.SavedCtlRegs[i - 1] = CtlRead(d, inst.ControlBase, i);
}

void CtlRestoreRegs(Vqfm3cv& d, uint32_t instance) {
  const uint16_t base = d.Instance(instance).ControlBase;
  // Counting down writes kPower, register 1, after all the others.
  for (uint8_t i = 14; i >= 1; --i) CtlWrite(d, base, i, d.Instance(instance).SavedCtlRegs[i - 1]);
}

namespace {

// Byte accesses pass to the port; anything wider comes back as bytes through Simulate_IO.
void CtlTrap(Vqfm3cv& d, Regs& r, bool writes_from_sys_vm_only) {
  if (r.ecx != platform::kByteInput && r.ecx != platform::kByteOutput) {
    d.vmm.SimulateIo(r);
    return;
  }
  if (r.ecx == platform::kByteInput) {
    r.set_al(d.In8(r.dx()));
  } else if (!writes_from_sys_vm_only || d.vmm.TestSysVmHandle(r.ebx)) {
    d.Out8(r.dx(), r.al());
  }
}

}  // namespace

void RegisterControlRegisterCode(Vqfm3cv& d) {
  d.code.ctl_index_trap = d.code_table.Register("CtlIndexTrap", [&d](Regs& r) { CtlTrap(d, r, false); });
  d.code.ctl_data_trap = d.code_table.Register("CtlDataTrap", [&d](Regs& r) { CtlTrap(d, r, true); });
  // The ports are offsets here, 0 for index and 1 for data; CtlInstallTraps adds the control base.
  d.traps.control = MakeTrapTable(d, {{0, d.code.ctl_index_trap}, {1, d.code.ctl_data_trap}});
}

}  // namespace vqfm3cv
