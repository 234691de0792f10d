/*
 * Moves an instance between full power and the level its mode calls for, with the row from
 * PowerModeOf deciding what a request, a release, an acquisition or an expired idle delay does.
 * Entries go through Enter, which sets PowerApplied; wakes go through WakeInForce, which uses the
 * remembered level instead of the mode. PowerApplied can be cleared while a level is still
 * remembered, so the two are tracked apart. IdleTimeOutCount is shared by all instances and has to
 * match the handles held in IdleTimeOut.
 */
#include "vqfm3cv/power/power.h"

#include <algorithm>

#include "platform/code_table.h"
#include "platform/regs.h"
#include "platform/system_time.h"
#include "vqfm3cv/core/control_regs.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/core/interrupts_off.h"
#include "vqfm3cv/discovery/discovery_state.h"
#include "vqfm3cv/power/power_state.h"
#include "vqfm3cv/power/sequences.h"

namespace vqfm3cv {
namespace {

constexpr uint8_t kPartial0 = 0x12, kPartial1 = 0x13;

constexpr PowerModeRow kNegativeMode = {PowerLevel::kNone, false, false, true, PowerWake::kNothingEntered};
constexpr PowerModeRow kModeAbove13 = {PowerLevel::kNone, false, false, false, PowerWake::kNothingEntered};

void Enter(Vqfm3cv& d, uint32_t instance, PowerLevel level) {
  OptionFlags& o = d.options();
  switch (level) {
    case PowerLevel::kLevel1:
      // Leaving the partial variant for plain level 1 zeroes both partial registers first, with
      // interrupts off so that the pair changes together.
      if (o.PartialInForce == 1) {
        InterruptsOff off(d.cpu);
        CtlWrite(d, d.Instance(instance).ControlBase, kPartial0, 0);
        CtlWrite(d, d.Instance(instance).ControlBase, kPartial1, 0);
      }
      o.PartialInForce = 0;
      EnterPowerLevel1(d, instance);
      break;
    case PowerLevel::kLevel2:
      EnterPowerLevel2(d, instance);
      o.PartialInForce = 0;
      break;
    case PowerLevel::kLevel3:
      EnterPowerLevel3(d, instance);
      o.PartialInForce = 0;
      break;
    case PowerLevel::kPartial:
      // The flag is raised before the call because nothing else here tells this entry from the
      // plain level 1 one.
      o.PartialInForce = 1;
      EnterPowerLevel1(d, instance);
      break;
    case PowerLevel::kNone:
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

// One nonzero owner is enough, so a release has to clear its owner field before PowerAfterRelease
// runs, or the level is not entered.
bool DeviceBusy(const DeviceInstance& inst) {
  return inst.WaveOutOwner || inst.WaveInOwner || inst.FmOwner || inst.MidiOutOwner || inst.MidiInOwner ||
         inst.SbOwner;
}

}  // namespace

const PowerModeRow& PowerModeOf(int32_t mode) {
  if (mode < 0) return kNegativeMode;
  if (mode >= int32_t(kPowerModes.size())) return kModeAbove13;
  return kPowerModes[size_t(mode)];
}

bool SetPowerMode(Vqfm3cv& d, uint32_t instance, int32_t mode, uint32_t delay_ms) {
  delay_ms = std::min(delay_ms, kMaxIdleDelayMs);
  DeviceInstance& inst = d.Instance(instance);
  // The stored delay may come uncapped from API 63; the cap is on both sides of the test.
  if (mode == inst.PowerMode && delay_ms == std::min(uint32_t(inst.IdleDelayMs), kMaxIdleDelayMs)) return true;
  if (mode == 0) {
    PowerFull(d, instance);
    return true;
  }
  // Modes 5 or 8 can be stored now and entered later, at the idle time-out or the release; mode 2
  // has no later entry and is refused. The new delay is not stored on this path.
  if (DeviceBusy(inst)) {
    if (mode < 4) return false;
    inst.PowerMode = mode;
    // A level still in force stays remembered, so the next wake leaves it.
    inst.PowerApplied = 0;
    return true;
  }
  inst.PowerMode = mode;
  const PowerModeRow& row = PowerModeOf(mode);
  if (row.idle_power_down) d.Instance(instance).IdleDelayMs = delay_ms;
  // The mode is already stored here: a request for mode 11 reports failure, yet acquisitions are
  // refused from then on.
  if (row.level == PowerLevel::kNone) return false;
  Enter(d, instance, row.level);
  return true;
}

void StorePowerMode(Vqfm3cv& d, uint32_t instance, int32_t mode, uint32_t delay_ms) {
  d.Instance(instance).PowerMode = mode;
  d.Instance(instance).IdleDelayMs = delay_ms;
}

void PowerFull(Vqfm3cv& d, uint32_t instance) {
  CancelIdleTimeOut(d, instance);
  // Both tests are needed: a mode stored while the device was busy clears PowerApplied but leaves
  // the level remembered.
  if (d.Instance(instance).PowerApplied || d.power.LevelInForce.count(instance)) WakeInForce(d, instance);
  d.Instance(instance).PowerApplied = 0;
  d.Instance(instance).PowerMode = 0;
}

void ArmIdleTimeOut(Vqfm3cv& d, uint32_t instance) {
  const uint32_t stored = d.Instance(instance).IdleDelayMs;
  const uint32_t delay = stored ? stored : 1;
  CancelIdleTimeOut(d, instance);
  const uint32_t handle = d.time.SetGlobalTimeOut(delay, d.code.power_idle_timeout, instance);
  // A zero handle means nothing was armed, so it is not counted; CancelIdleTimeOut likewise counts
  // down only for a nonzero handle.
  if (handle) {
    d.Instance(instance).IdleTimeOut = handle;
    ++d.power.IdleTimeOutCount;
  }
}

void CancelIdleTimeOut(Vqfm3cv& d, uint32_t instance) {
  DeviceInstance& inst = d.Instance(instance);
  if (!inst.IdleTimeOut) return;
  d.time.CancelTimeOut(inst.IdleTimeOut);
  d.Instance(instance).IdleTimeOut = 0;
  --d.power.IdleTimeOutCount;
}

void PowerWakeOnAcquire(Vqfm3cv& d, uint32_t instance) {
  DeviceInstance& inst = d.Instance(instance);
  if (!inst.PowerApplied) return;
  // Mode 2 becomes 0 here while mode 5 stays, ready for the next idle delay.
  if (PowerModeOf(inst.PowerMode).wake != PowerWake::kAcquireKeeps) d.Instance(instance).PowerMode = 0;
  WakeInForce(d, instance);
  d.Instance(instance).PowerApplied = 0;
}

void PowerApplyOnRelease(Vqfm3cv& d, uint32_t instance) {
  const DeviceInstance& inst = d.Instance(instance);
  const PowerModeRow& row = PowerModeOf(inst.PowerMode);
  if (inst.PowerApplied || !row.at_release || DeviceBusy(inst)) return;
  Enter(d, instance, row.level);
}

bool PowerGrantsAcquisition(Vqfm3cv& d, uint32_t instance) {
  return PowerModeOf(d.Instance(instance).PowerMode).grants;
}

void PowerAfterRelease(Vqfm3cv& d, uint32_t instance) {
  PowerApplyOnRelease(d, instance);
  ArmIdleTimeOut(d, instance);
}

void PowerIdleTimeOut(Vqfm3cv& d, uint32_t instance) {
  // Only the last time-out outstanding enters a level: with two instances armed, the first to
  // expire just lowers the count from 2 to 1.
  if (d.power.IdleTimeOutCount == 1) {
    const PowerModeRow& row = PowerModeOf(d.Instance(instance).PowerMode);
    if (row.idle_power_down && !DeviceBusy(d.Instance(instance))) Enter(d, instance, row.level);
  }
  // The time-out has already fired, so its handle is dropped without a cancel; left in place, the
  // next arming would cancel it and count it down twice.
  d.Instance(instance).IdleTimeOut = 0;
  --d.power.IdleTimeOutCount;
}

uint32_t PowerState53(Vqfm3cv& d, uint32_t instance) {
  const DeviceInstance& inst = d.Instance(instance);
  if (inst.PowerApplied) return 2;
  return (!DeviceBusy(inst) && PowerModeOf(inst.PowerMode).idle_power_down) ? 1 : 0;
}

// Has to run before the first ArmIdleTimeOut, which passes this callback address on. The lambda
// holds the driver by reference, so the driver must outlive it.
void RegisterPowerCode(Vqfm3cv& d) {
  d.code.power_idle_timeout =
      d.code_table.Register("PowerIdleTimeOut", [&d](platform::Regs& r) { PowerIdleTimeOut(d, r.edx); });
}

}  // namespace vqfm3cv
