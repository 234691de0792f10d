#include "vqfm3cv/power/power.h"

#include <algorithm>

#include "platform/cpu.h"
#include "platform/platform.h"
#include "platform/vmm.h"
#include "vqfm3cv/core/control_regs.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/discovery/discovery_state.h"
#include "vqfm3cv/power/power_state.h"
#include "vqfm3cv/power/sequences.h"

namespace vqfm3cv {
namespace {

constexpr uint8_t kPartial0 = 0x12, kPartial1 = 0x13;
constexpr uint8_t kPartialLevel = 4;  // level 1 in its partial variant

// The level a mode enters (1 to 3, the partial level, 0 none), from the mode table.
uint8_t LevelOfMode(int32_t mode) {
  if (mode >= 1 && mode <= 3) return uint8_t(mode);
  if (mode >= 4 && mode <= 6) return uint8_t(mode - 3);
  if (mode >= 7 && mode <= 9) return uint8_t(mode - 6);
  if (mode == 10 || mode == 13) return kPartialLevel;
  return 0;
}

void Enter(Vqfm3cv& d, uint32_t instance, uint8_t level) {
  OptionFlags& o = d.options();
  switch (level) {
    case 1:
      if (o.PartialInForce == 1) {
        platform::InterruptGuard off(d.plat.cpu);
        CtlWrite(d, d.Instance(instance).ControlBase, kPartial0, 0);
        CtlWrite(d, d.Instance(instance).ControlBase, kPartial1, 0);
      }
      o.PartialInForce = 0;
      EnterPowerLevel1(d, instance);
      break;
    case 2:
      EnterPowerLevel2(d, instance);
      o.PartialInForce = 0;
      break;
    case 3:
      EnterPowerLevel3(d, instance);
      o.PartialInForce = 0;
      break;
    case kPartialLevel:
      o.PartialInForce = 1;
      EnterPowerLevel1(d, instance);
      break;
    default:
      return;
  }
  d.Instance(instance).PowerApplied = 1;
}

// Leaves the level entered last. It is remembered at the entry rather than derived from the
// mode, which API 63 or a refused request may have changed since.
void WakeInForce(Vqfm3cv& d, uint32_t instance) {
  const auto it = d.power.LevelInForce.find(instance);
  if (it == d.power.LevelInForce.end()) return;
  WakeFromLevel(d, instance, it->second);
}

bool DeviceBusy(const DeviceInstance& inst) {
  return inst.WaveOutOwner || inst.WaveInOwner || inst.FmOwner || inst.MidiOutOwner || inst.MidiInOwner ||
         inst.SbOwner;
}

}  // namespace

bool PowerDeviceIdle(Vqfm3cv& d, uint32_t instance) { return !DeviceBusy(d.Instance(instance)); }

bool SetPowerMode(Vqfm3cv& d, uint32_t instance, int32_t mode, uint32_t delay_ms) {
  delay_ms = std::min(delay_ms, kMaxIdleDelayMs);
  DeviceInstance& inst = d.Instance(instance);
  if (mode == inst.PowerMode && delay_ms == inst.IdleDelayMs) return true;
  if (mode == 0) {
    PowerFull(d, instance);
    return true;
  }
  if (DeviceBusy(inst)) {
    if (mode < 4) return false;
    inst.PowerMode = mode;
    // A level still in force stays remembered, so the next wake leaves it.
    inst.PowerApplied = 0;
    return true;
  }
  inst.PowerMode = mode;
  if ((mode >= 4 && mode <= 6) || mode == 10) d.Instance(instance).IdleDelayMs = delay_ms;
  const uint8_t level = (mode == 11 || mode == 12) ? 0 : LevelOfMode(mode);
  if (!level) return false;
  Enter(d, instance, level);
  return true;
}

void PowerFull(Vqfm3cv& d, uint32_t instance) {
  CancelIdleTimeOut(d, instance);
  if (d.Instance(instance).PowerApplied || d.power.LevelInForce.count(instance)) WakeInForce(d, instance);
  d.Instance(instance).PowerApplied = 0;
  d.Instance(instance).PowerMode = 0;
}

void CancelIdleTimeOut(Vqfm3cv& d, uint32_t instance) {
  DeviceInstance& inst = d.Instance(instance);
  if (!inst.IdleTimeOut) return;
  d.vmm.CancelTimeOut(inst.IdleTimeOut);
  d.Instance(instance).IdleTimeOut = 0;
  --d.power.IdleTimeOutCount;
}

void DelayMs(Vqfm3cv& d, uint32_t ms) {
  platform::FlagsKept flags(d.plat.cpu);
  d.plat.cpu.Sti();
  const uint32_t start = d.vmm.GetSystemTime();
  while (d.vmm.GetSystemTime() - start < ms) {
  }
}

void PowerWakeOnAcquire(Vqfm3cv& d, uint32_t instance) {
  DeviceInstance& inst = d.Instance(instance);
  if (!inst.PowerApplied) return;
  const int32_t mode = inst.PowerMode;
  // Modes that wake and keep themselves; every other mode that reaches here returns to full power.
  if (!(mode == 10 || (mode >= 4 && mode <= 6))) d.Instance(instance).PowerMode = 0;
  WakeInForce(d, instance);
  d.Instance(instance).PowerApplied = 0;
}

void PowerApplyOnRelease(Vqfm3cv& d, uint32_t instance) {
  const DeviceInstance& inst = d.Instance(instance);
  const int32_t mode = inst.PowerMode;
  if (inst.PowerApplied || mode == 10 || mode < 7 || DeviceBusy(inst)) return;
  if (mode <= 9 || mode == 13) Enter(d, instance, LevelOfMode(mode));
}

void PowerIdleTimeOut(Vqfm3cv& d, uint32_t instance) {
  if (d.power.IdleTimeOutCount == 1) {
    const int32_t mode = d.Instance(instance).PowerMode;
    if ((mode == 10 || (mode >= 4 && mode <= 6)) && !DeviceBusy(d.Instance(instance)))
      Enter(d, instance, LevelOfMode(mode));
  }
  d.Instance(instance).IdleTimeOut = 0;
  --d.power.IdleTimeOutCount;
}

uint32_t PowerState53(Vqfm3cv& d, uint32_t instance) {
  const DeviceInstance& inst = d.Instance(instance);
  if (inst.PowerApplied) return 2;
  const int32_t mode = inst.PowerMode;
  return (!DeviceBusy(inst) && (mode == 10 || (mode >= 4 && mode <= 6))) ? 1 : 0;
}

}  // namespace vqfm3cv
