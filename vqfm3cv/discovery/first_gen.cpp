// The first-generation control port: register access behind the access byte, the presence test
// and defaults, the traps that hide the port from virtual machines, the per-function programming
// at bring-up and teardown, and the save and restore around a suspend.
#include <initializer_list>
#include <utility>

#include "platform/code_table.h"
#include "platform/vmm.h"
#include "shared/chip_protocol.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/entry_points.h"
#include "vqfm3cv/core/helpers.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/core/instance_list.h"
#include "vqfm3cv/discovery/discovery.h"
#include "vqfm3cv/discovery/discovery_state.h"

namespace vqfm3cv {

namespace reg = chip::first_gen_reg;

namespace {

struct Code {
  uint16_t value;
  uint8_t code;
};

constexpr Code kCodecBaseCodes[] = {{0x530, 0x00}, {0xE80, 0x08}, {0xF40, 0x10}, {0x604, 0x18}};
constexpr Code kSbBaseCodes[] = {{0x220, 0x40}, {0x240, 0x60}};
constexpr Code kSbIrqCodes[] = {{5, 0x04}, {7, 0x08}, {9, 0x0C}, {10, 0x10}, {11, 0x14}};
constexpr Code kSbDmaCodes[] = {{0, 0x01}, {1, 0x02}, {3, 0x03}};
constexpr Code kMpuBaseCodes[] = {{0x330, 0x80}, {0x332, 0xA0}, {0x334, 0xC0}, {0x300, 0xE0}};
constexpr Code kMpuIrqCodes[] = {{5, 0x04}, {7, 0x08}, {9, 0x0C}, {10, 0x10}};

template <size_t N>
constexpr uint8_t CodeOf(const Code (&table)[N], uint16_t value, uint8_t other) {
  for (const Code& c : table)
    if (c.value == value) return c.code;
  return other;
}

// Start values of the programmed registers: the enable bits, base codes zero.
constexpr uint8_t kCodecProgram = 0xA4;
constexpr uint8_t kCodecOtherBase = 0x84;  // enable (bit 5) cleared
constexpr uint8_t kSbProgram = 0x40;
constexpr uint8_t kSbIrqOther = 0x04;  // coded as line 5
constexpr uint8_t kSbDmaOther = 0x01;  // coded as channel 0
constexpr uint8_t kMpuProgram = 0x80;
constexpr uint8_t kMpuIrqOther = 0x04;
constexpr uint8_t kFmEnable = 0x02;
constexpr uint8_t kFmMpuKeep = 0x03;
constexpr uint8_t kSbEnable = 0x40;
constexpr uint8_t kCodecReleaseKeep = 0x3F;
constexpr uint8_t kCodecRelease = 0x24;


// A base outside the table clears the enable bit.
constexpr uint8_t CodecRegister(uint16_t base) {
  for (const Code& c : kCodecBaseCodes)
    if (c.value == base) return uint8_t(kCodecProgram | c.code);
  return kCodecOtherBase;
}
static_assert(CodecRegister(0x530) == 0xA4 && CodecRegister(0x604) == 0xBC && CodecRegister(0x608) == 0x84);

}  // namespace

uint8_t Ctl1Read(Vqfm3cv& d, uint16_t port, uint8_t index) {
  d.Out8(port, chip::kFirstGenAccessByte);
  d.Out8(port, index);
  return d.In8(uint16_t(port + 1));
}

void Ctl1Write(Vqfm3cv& d, uint16_t port, uint8_t index, uint8_t value) {
  d.Out8(port, chip::kFirstGenAccessByte);
  d.Out8(port, index);
  d.Out8(uint16_t(port + 1), value);
}

bool UsesFirstGenPort(Vqfm3cv& d, const DeviceInstance& inst) {
  return d.config().ConfigRoute != kRouteFromPnp && inst.ChipGeneration < 2;
}

bool Ctl1Probe(Vqfm3cv& d, uint16_t port) {
  const uint8_t kept = Ctl1Read(d, port, reg::kCodec);
  Ctl1Write(d, port, reg::kCodec, 0);
  if (Ctl1Read(d, port, reg::kCodec) != 0) return false;  // register 1 stays as the write left it
  Ctl1Write(d, port, reg::kCodec, kept);
  return true;
}

void Ctl1Defaults(Vqfm3cv& d, uint16_t port) {
  Ctl1Write(d, port, reg::kCodec, 0x84);
  Ctl1Write(d, port, reg::kSoundBlaster, 0);
  Ctl1Write(d, port, reg::kFmMpu, 0);
  Ctl1Write(d, port, reg::kMisc, 0);
}

bool Ctl1InstallTraps(Vqfm3cv& d, uint16_t port) {
  // An absolute table: written as port + i rather than added to, so a second claim finds the
  // same ports.
  SetTrapTablePorts(d, d.traps.first_gen, port);
  // A release only switches trapping off and leaves the handlers: claimed again, the ports are
  // still this driver's, and trapping them again is what the claim needs.
  const uint16_t data = uint16_t(port + 1);
  if (d.vmm.IoHandlerOf(port) == d.code.ctl1_port_trap && d.vmm.IoHandlerOf(data) == d.code.ctl1_port_trap) {
    d.vmm.EnableGlobalTrapping(port);
    d.vmm.EnableGlobalTrapping(data);
    return true;
  }
  return d.vmm.InstallMultIoHandlers(d.traps.first_gen.address);
}

void Ctl1RemoveTraps(Vqfm3cv& d) {
  SetTrapTablePorts(d, d.traps.first_gen, d.core.ClaimedFirstGenPort);
  UntrapIoTable(d, d.traps.first_gen);
}

// Writes are dropped and reads answer with what the platform passed in: the registers stay the
// driver's alone.
void Ctl1PortTrap(Vqfm3cv&, platform::Regs&) {}

void Ctl1ProgramFunction(Vqfm3cv& d, uint32_t kind, uint32_t instance_key) {
  const uint32_t instance = FindInstance(d, instance_key, kRowInstanceKey);
  if (!instance) return;
  const DeviceInstance& inst = d.Instance(instance);
  const uint16_t port = d.core.ClaimedFirstGenPort;
  const bool fixed_bases = d.config().ConfigRoute == kRouteConfigMode;
  switch (kind) {
    case kFunctionFm:
      Ctl1Write(d, port, reg::kFmMpu, uint8_t(Ctl1Read(d, port, reg::kFmMpu) | kFmEnable));
      break;
    case kFunctionSb: {
      uint8_t value = fixed_bases ? kSbProgram : CodeOf(kSbBaseCodes, inst.SbBase, 0x00);
      value |= CodeOf(kSbIrqCodes, inst.SbIrq, kSbIrqOther) | CodeOf(kSbDmaCodes, inst.SbDma, kSbDmaOther);
      Ctl1Write(d, port, reg::kSoundBlaster, value);
      break;
    }
    case kFunctionCodec:
      Ctl1Write(d, port, reg::kCodec, fixed_bases ? kCodecProgram : CodecRegister(inst.WssBase));
      break;
    case kFunctionMpu: {
      const uint8_t kept = uint8_t(Ctl1Read(d, port, reg::kFmMpu) & kFmMpuKeep);
      uint8_t value = uint8_t(kept | (fixed_bases ? kMpuProgram : CodeOf(kMpuBaseCodes, inst.MpuBase, 0x00)));
      value |= CodeOf(kMpuIrqCodes, inst.MpuIrq, kMpuIrqOther);
      Ctl1Write(d, port, reg::kFmMpu, value);
      break;
    }
    default:
      break;
  }
}

void Ctl1ReleaseFunction(Vqfm3cv& d, uint32_t kind, uint32_t instance_key) {
  const uint32_t instance = FindInstance(d, instance_key, kRowInstanceKey);
  if (!instance) return;
  const uint16_t port = d.core.ClaimedFirstGenPort;
  switch (kind) {
    case kFunctionFm:
      Ctl1Write(d, port, reg::kFmMpu, uint8_t(Ctl1Read(d, port, reg::kFmMpu) & ~kFmEnable));
      break;
    case kFunctionSb:
      d.entry.legacy.sb_routing_on(d, instance);
      Ctl1Write(d, port, reg::kSoundBlaster, uint8_t(Ctl1Read(d, port, reg::kSoundBlaster) | kSbEnable));
      break;
    case kFunctionCodec:
      Ctl1Write(d, port, reg::kCodec,
                uint8_t((Ctl1Read(d, port, reg::kCodec) & kCodecReleaseKeep) | kCodecRelease));
      break;
    case kFunctionMpu:
      // The bit the FM release clears: teardown runs FM first, so it ends up set.
      Ctl1Write(d, port, reg::kFmMpu, uint8_t(Ctl1Read(d, port, reg::kFmMpu) | kFmEnable));
      break;
    default:
      break;
  }
}

void Ctl1Save(Vqfm3cv& d, uint32_t instance) {
  DeviceInstance& inst = d.Instance(instance);
  for (uint8_t i = reg::kLast; i >= reg::kFirst; --i)
    inst.SavedFirstGenRegs[i - 1] = Ctl1Read(d, d.core.ClaimedFirstGenPort, i);
}

void Ctl1Restore(Vqfm3cv& d, uint32_t instance) {
  const DeviceInstance& inst = d.Instance(instance);
  for (uint8_t i = reg::kLast; i >= reg::kFirst; --i)
    Ctl1Write(d, d.core.ClaimedFirstGenPort, i, inst.SavedFirstGenRegs[i - 1]);
}

void RegisterDiscoveryCode(Vqfm3cv& d) {
  d.code.ctl1_port_trap = d.code_table.Register("Ctl1PortTrap", [&d](platform::Regs& r) { Ctl1PortTrap(d, r); });
  d.traps.first_gen = MakeTrapTable(d, {{0, d.code.ctl1_port_trap}, {1, d.code.ctl1_port_trap}});
}

}  // namespace vqfm3cv
