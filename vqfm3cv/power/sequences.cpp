/*
 * Moves one chip instance into power level 1, 2 or 3 and back out again. An entry saves the output
 * levels once, mutes the outputs, lets the synthesizer path decide whether the power bits are
 * still to be written, and records the level last. A wake picks its register path by the same
 * processor test as the entry, undoes the registers in steps with waits between them, and writes
 * the levels back at the end. The saved levels and their LevelsSaved flag live in d.power, so a
 * wake depends on the entry before it having filled them.
 */
#include "vqfm3cv/power/sequences.h"

#include <algorithm>

#include "vqfm3cv/codec/codec_regs.h"
#include "vqfm3cv/core/arbitration.h"
#include "vqfm3cv/core/control_regs.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/helpers.h"
#include "vqfm3cv/core/frame.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/core/interrupts_off.h"
#include "vqfm3cv/discovery/discovery_state.h"
#include "vqfm3cv/legacy/mpu.h"
#include "vqfm3cv/legacy/sb_mixer.h"
#include "vqfm3cv/power/power.h"
#include "vqfm3cv/power/power_state.h"
#include "vqfm3cv/power/wtp.h"

namespace vqfm3cv {
namespace {

constexpr uint8_t kCtl7 = 0x07, kCtl8 = 0x08, kPartial0 = 0x12, kPartial1 = 0x13;
constexpr uint8_t kPowerBits = 0x07, kLevel1Bits = 0x04, kLevel2Bits = 0x05, kLevel3Bits = 0x03;
constexpr uint8_t kWakePulse = 0x40;
constexpr uint8_t kMuted = 0x80;
constexpr uint8_t kSleepMessage[] = {0xF0, 0x43, 0x79, 0x04, 0x0E, 0x6D, 0xF7};

// Caps waits that come from options and notification delays: a setting of 60000 waits 5000 ms.
void Wait(Vqfm3cv& d, uint32_t ms) { DelayMs(d, std::min(ms, kMaxPowerWaitMs)); }

bool Partial(Vqfm3cv& d) { return d.options().Level1Partial || d.options().PartialInForce; }

// An index/data pair must not be split by an interrupt that selects another register.
uint8_t Read(Vqfm3cv& d, uint32_t instance, uint8_t index) {
  InterruptsOff off(d.cpu);
  return CtlRead(d, d.Instance(instance).ControlBase, index);
}
void Write(Vqfm3cv& d, uint32_t instance, uint8_t index, uint8_t value) {
  InterruptsOff off(d.cpu);
  CtlWrite(d, d.Instance(instance).ControlBase, index, value);
}
// Read-modify-write of one register as one step: (value & keep) | set.
uint8_t Modify(Vqfm3cv& d, uint32_t instance, uint8_t index, uint8_t keep, uint8_t set) {
  InterruptsOff off(d.cpu);
  const uint16_t base = d.Instance(instance).ControlBase;
  const uint8_t value = uint8_t((CtlRead(d, base, index) & keep) | set);
  CtlWrite(d, base, index, value);
  return value;
}

// The codec and the Sound Blaster mixer are touched only when the function is there.
uint8_t CodecGet(Vqfm3cv& d, uint32_t instance, uint8_t index, uint8_t kept) {
  const uint16_t base = d.Instance(instance).WssBase;
  if (!base) return kept;
  // A failed read gives back the caller's earlier value, so a saved level is never replaced by a
  // made-up one.
  return WssReadReg(d, base, index).value_or(kept);
}
void CodecSet(Vqfm3cv& d, uint32_t instance, uint8_t index, uint8_t value) {
  const uint16_t base = d.Instance(instance).WssBase;
  if (base) WssWriteReg(d, base, index, value);
}
uint8_t SbMasterGet(Vqfm3cv& d, uint32_t instance, uint8_t kept) {
  const uint16_t base = d.Instance(instance).SbBase;
  if (!base) return kept;
  InterruptsOff off(d.cpu);
  d.Out8(uint16_t(base + kMixerIndex), kMixerMaster);
  return d.In8(uint16_t(base + kMixerData));
}
void SbMasterSet(Vqfm3cv& d, uint32_t instance, uint8_t value) {
  const uint16_t base = d.Instance(instance).SbBase;
  if (!base) return;
  InterruptsOff off(d.cpu);
  d.Out8(uint16_t(base + kMixerIndex), kMixerMaster);
  d.Out8(uint16_t(base + kMixerData), value);
}

// Saves the levels when none are saved yet, then mutes the DAC (and auxiliary input 2 above level 1).
void SaveAndMute(Vqfm3cv& d, uint32_t instance, bool aux2) {
  PowerState& p = d.power;
  // Going from one level to another without a wake finds the outputs already muted. Saving again
  // would store the mute values and the wake would then restore silence, so both flags must be
  // clear. The muting below runs either way.
  if (!d.Instance(instance).PowerApplied && !p.LevelsSaved) {
    auto& s = p.SavedOutputLevels;
    s.Ctl7 = Read(d, instance, kCtl7);
    s.Ctl8 = Read(d, instance, kCtl8);
    s.SbMaster = SbMasterGet(d, instance, s.SbMaster);
    s.DacLeft = CodecGet(d, instance, wss::kLeftOutput, s.DacLeft);
    s.DacRight = CodecGet(d, instance, wss::kRightOutput, s.DacRight);
    s.Aux2Left = CodecGet(d, instance, wss::kAux2Left, s.Aux2Left);
    s.Aux2Right = CodecGet(d, instance, wss::kAux2Right, s.Aux2Right);
    p.LevelsSaved = 1;
  }
  SbMasterSet(d, instance, 0);
  CodecSet(d, instance, wss::kLeftOutput, kMuted);
  CodecSet(d, instance, wss::kRightOutput, kMuted);
  if (aux2) {
    CodecSet(d, instance, wss::kAux2Left, kMuted);
    CodecSet(d, instance, wss::kAux2Right, kMuted);
  }
}

// Stops at the first byte the port does not take, so the rest of the message is dropped rather
// than sent with a gap.
void MpuSend(Vqfm3cv& d, uint32_t instance, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes)
    if (!MpuWriteByte(d, instance, b)) return;
}

void SerialSynthSleep(Vqfm3cv& d, uint32_t instance) {
  if (d.options().EnableWXJSerialPM != 1) return;
  // Level 1 leaves auxiliary input 2 open in SaveAndMute, so it is muted here before the
  // synthesizer is told to sleep.
  CodecSet(d, instance, wss::kAux2Left, kMuted);
  CodecSet(d, instance, wss::kAux2Right, kMuted);
  Wait(d, 20);
  if (d.Instance(instance).MpuBase) {
    MpuResetToUart(d, instance);
    for (uint8_t b : kSleepMessage)
      if (!MpuWriteByte(d, instance, b)) break;
  }
  Wait(d, 30);
  // In the partial level auxiliary input 2 is opened again from the saved values, which is why
  // SaveAndMute has to run first. In the other levels it stays muted until WakeTail.
  if (Partial(d)) {
    Wait(d, 200);
    CodecSet(d, instance, wss::kAux2Left, d.power.SavedOutputLevels.Aux2Left);
    CodecSet(d, instance, wss::kAux2Right, d.power.SavedOutputLevels.Aux2Right);
  }
}

void SerialSynthWake(Vqfm3cv& d, uint32_t instance) {
  if (d.options().EnableWXJSerialPM != 1) return;
  // No level is restored here; WakeTail does that after this function has returned.
  CodecSet(d, instance, wss::kAux2Left, kMuted);
  CodecSet(d, instance, wss::kAux2Right, kMuted);
  const bool mpu = d.Instance(instance).MpuBase != 0;
  if (mpu) {
    MpuResetToUart(d, instance);
    MpuSend(d, instance, {0xF8});
  }
  Wait(d, 25);
  if (mpu) MpuSend(d, instance, {0xE0, 0xF8});
  Wait(d, 3);
  if (Partial(d)) Wait(d, 1000);
}

void NotifyPowerBegin(Vqfm3cv& d) {
  if (!d.options().HookService) return;
  Notify(d, kNotifyPower, kPhaseBegin);
  Wait(d, d.core.NotifyDelays[0]);
}
void NotifyPowerEnd(Vqfm3cv& d) {
  if (!d.options().HookService) return;
  // The end phase is announced only after both waits, whereas the begin phase is announced first
  // and then waited on.
  Wait(d, 200);
  Wait(d, d.core.NotifyDelays[1]);
  Notify(d, kNotifyPower, kPhaseEnd);
}

// The synthesizer's part of an entry; true when the power bits are still to be written.
// A wavetable processor's own sleep is the link's; without it the serial synthesizer sleeps.
bool PowerDownSynth(Vqfm3cv& d, uint32_t instance, uint8_t level) {
  if (!d.power.WtpPresent) {
    SerialSynthSleep(d, instance);
    return true;
  }
  if (d.power.WtpGeneration == 4) {
    // On a move between levels the processor already sleeps, so the sleep command goes out only on
    // the first entry.
    if (!d.Instance(instance).PowerApplied) WtpSleep(d);
    return true;
  }
  // An earlier processor is powered down with the partial registers, not the power bits; a
  // chip of generation 2 has none.
  if (d.Instance(instance).ChipGeneration == 2) return false;
  Write(d, instance, kPartial0, 0x4E);
  if (level == 1) {
    InterruptsOff off(d.cpu);
    const uint16_t base = d.Instance(instance).ControlBase;
    const uint8_t v = CtlRead(d, base, kPartial1);
    // Level 1 clears the low five bits and skips the write when they are clear already: 0xE3
    // becomes 0xE0, while 0xE0 is left alone. The deeper levels set all five instead.
    if (v & 0x1F) CtlWrite(d, base, kPartial1, uint8_t(v & 0xE0));
  } else {
    Modify(d, instance, kPartial1, 0xFF, 0x1F);
  }
  return false;
}

// Raises bit 6 and drops it again within one interrupts-off section, leaving the other bits as
// read: 0x04 gives the writes 0x44 and 0x04.
void PulseBit6(Vqfm3cv& d, uint32_t instance) {
  InterruptsOff off(d.cpu);
  const uint16_t base = d.Instance(instance).ControlBase;
  const uint8_t v = CtlRead(d, base, ctl::kPower);
  CtlWrite(d, base, ctl::kPower, uint8_t(v | kWakePulse));
  CtlWrite(d, base, ctl::kPower, uint8_t(v & ~kWakePulse));
}

void MasterRefresh(Vqfm3cv& d, uint32_t instance, bool partial) {
  auto& s = d.power.SavedOutputLevels;
  // In the partial case, when neither saved value has bit 7 set, the registers' present values
  // replace the saved ones with bit 7 cleared. A register now at 0x8A is written back as 0x0A, so
  // a level changed since the save is kept.
  if (partial && !(s.Ctl7 & 0x80) && !(s.Ctl8 & 0x80)) {
    s.Ctl7 = uint8_t(Read(d, instance, kCtl7) & 0x7F);
    s.Ctl8 = uint8_t(Read(d, instance, kCtl8) & 0x7F);
  }
  Write(d, instance, kCtl7, s.Ctl7);
  Write(d, instance, kCtl8, s.Ctl8);
}

void FullWake(Vqfm3cv& d, uint32_t instance, bool partial) {
  {
    InterruptsOff off(d.cpu);
    const uint16_t base = d.Instance(instance).ControlBase;
    const uint8_t v = uint8_t(CtlRead(d, base, ctl::kPower) | kWakePulse);
    CtlWrite(d, base, ctl::kPower, v);
    // The mask 0xBB drops the pulse bit and bit 2 together. Leaving level 1, 0x04 is written as
    // 0x44 and then 0x00.
    CtlWrite(d, base, ctl::kPower, uint8_t(v & 0xBB));
  }
  // The codec must report ready before its registers are used again; an instance without a codec
  // base skips the wait.
  if (const uint16_t wss = d.Instance(instance).WssBase) {
    CodecWaitReady(d, wss);
    CodecWaitIndexBit5(d, wss);
  }
  Wait(d, d.options().PowerMuteTime);
  MasterRefresh(d, instance, partial);
}

void PowerUpPowerBits(Vqfm3cv& d, uint32_t instance, uint8_t level, bool partial);
void WakeTail(Vqfm3cv& d, uint32_t instance);

// An earlier wavetable processor's wake: the partial registers cleared and the bit-6 pulse.
void EarlyWtpWake(Vqfm3cv& d, uint32_t instance, uint8_t level, bool partial) {
  // PowerDownSynth wrote nothing for this chip generation, so there is nothing to undo; the caller
  // still runs WakeTail.
  if (d.Instance(instance).ChipGeneration == 2) return;
  Write(d, instance, kPartial0, 0);
  // A level 1 entry only cleared bits in this register, so just the deeper levels need it reset.
  if (level >= 2) Write(d, instance, kPartial1, 0);
  PulseBit6(d, instance);
  MasterRefresh(d, instance, partial);
}

void PowerUpSequence(Vqfm3cv& d, uint32_t instance, uint8_t level) {
  const bool partial = Partial(d);
  // Must match the test in PowerDownSynth: what an entry did through the partial registers cannot
  // be undone through the power bits.
  if (d.power.WtpPresent && d.power.WtpGeneration != 4) {
    EarlyWtpWake(d, instance, level, partial);
  } else {
    PowerUpPowerBits(d, instance, level, partial);
  }
  WakeTail(d, instance);
}

void PowerUpPowerBits(Vqfm3cv& d, uint32_t instance, uint8_t level, bool partial) {
  // Power bits are released one at a time with a pause after each. Level 3 set 0x03, so bit 0 goes
  // here and bit 1 in the next step; level 2 set 0x05, so bit 0 goes here and bit 2 in FullWake.
  if (level >= 2) {
    Modify(d, instance, ctl::kPower, 0xFE, 0);
    Wait(d, 100);
  }
  if (level == 3) {
    Modify(d, instance, ctl::kPower, 0xFD, 0);
    Wait(d, 200);
  }
  if (level == 1 && partial) {
    Write(d, instance, kPartial0, 0);
    // The same condition under which EnterPowerLevel1 wrote this register.
    if (d.options().PartialInForce == 1 || d.options().Level1Partial == 2) Write(d, instance, kPartial1, 0);
    PulseBit6(d, instance);
    MasterRefresh(d, instance, true);
  } else {
    FullWake(d, instance, partial);
  }
  if (!d.power.WtpPresent) {
    SerialSynthWake(d, instance);
  } else if (d.power.WtpGeneration == 4) {
    WtpWake(d);
    Wait(d, 30);
  }
}

// The common tail: the levels from before the first entry come back.
void WakeTail(Vqfm3cv& d, uint32_t instance) {
  // The outputs stay muted through this wait, so they open only after the registers above have
  // been rewritten.
  Wait(d, d.options().PowerMuteTime);
  const auto& s = d.power.SavedOutputLevels;
  SbMasterSet(d, instance, s.SbMaster);
  CodecSet(d, instance, wss::kLeftOutput, s.DacLeft);
  CodecSet(d, instance, wss::kRightOutput, s.DacRight);
  CodecSet(d, instance, wss::kAux2Left, s.Aux2Left);
  CodecSet(d, instance, wss::kAux2Right, s.Aux2Right);
}

// Called last by every entry, because SaveAndMute and PowerDownSynth read PowerApplied to tell a
// first entry from a move between levels.
void EnterLevel(Vqfm3cv& d, uint32_t instance, uint8_t level) {
  d.power.LevelInForce[instance] = level;
  d.Instance(instance).PowerApplied = 1;
}

}  // namespace

void EnterPowerLevel1(Vqfm3cv& d, uint32_t instance) {
  SaveAndMute(d, instance, false);
  if (PowerDownSynth(d, instance, 1)) {
    NotifyPowerBegin(d);
    if (Partial(d)) {
      // A chip below generation 3 gets no register write here, yet the notifications around it are
      // still sent.
      if (d.Instance(instance).ChipGeneration >= 3) {
        Modify(d, instance, ctl::kPower, uint8_t(~kPowerBits), 0);
        // When the instance comes from another level, the two master registers are set back from
        // the saved record before the partial registers are written.
        if (d.Instance(instance).PowerApplied) {
          Write(d, instance, kCtl7, d.power.SavedOutputLevels.Ctl7);
          Write(d, instance, kCtl8, d.power.SavedOutputLevels.Ctl8);
        }
        Write(d, instance, kPartial0, 0x6E);
        if (d.options().PartialInForce == 1 || d.options().Level1Partial == 2) Write(d, instance, kPartial1, 0x0E);
      }
    } else {
      Modify(d, instance, ctl::kPower, uint8_t(~kPowerBits), kLevel1Bits);
    }
    NotifyPowerEnd(d);
  }
  EnterLevel(d, instance, 1);
}

namespace {
void EnterDeepLevel(Vqfm3cv& d, uint32_t instance, uint8_t level, uint8_t bits) {
  // Clears the partial registers before anything is saved or powered down, so a move from the
  // partial level does not carry its bits into the deeper one.
  if (Partial(d)) {
    Write(d, instance, kPartial0, 0);
    Write(d, instance, kPartial1, 0);
  }
  SaveAndMute(d, instance, true);
  // A false result means the synthesizer path has done all the register work; the power bits and
  // both notifications are then skipped, but the level is still recorded.
  if (PowerDownSynth(d, instance, level)) {
    NotifyPowerBegin(d);
    Modify(d, instance, ctl::kPower, uint8_t(~kPowerBits), bits);
    NotifyPowerEnd(d);
  }
  EnterLevel(d, instance, level);
}
}  // namespace

void EnterPowerLevel2(Vqfm3cv& d, uint32_t instance) { EnterDeepLevel(d, instance, 2, kLevel2Bits); }
void EnterPowerLevel3(Vqfm3cv& d, uint32_t instance) { EnterDeepLevel(d, instance, 3, kLevel3Bits); }

void WakeFromLevel(Vqfm3cv& d, uint32_t instance, uint8_t level) {
  // A level outside 1 to 3 leaves registers, saved levels and the recorded level untouched.
  if (level < 1 || level > 3) return;
  NotifyPowerBegin(d);
  PowerUpSequence(d, instance, level);
  NotifyPowerEnd(d);
  // Cleared only after the sequence has used the saved levels; the next entry then reads fresh
  // ones.
  d.power.LevelsSaved = 0;
  d.power.LevelInForce.erase(instance);
}

}  // namespace vqfm3cv
