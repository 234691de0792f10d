#include "vqfm3cv/core/arbitration.h"

#include "platform/vdmad.h"
#include "platform/vmm.h"
#include "platform/vpicd.h"
#include "vqfm3cv/codec/codec_function.h"
#include "vqfm3cv/codec/codec_regs.h"
#include "vqfm3cv/core/control_regs.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/frame.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/core/vxd_calls.h"
#include "vqfm3cv/discovery/discovery_state.h"
#include "vqfm3cv/discovery/fdma.h"
#include "vqfm3cv/legacy/fm.h"
#include "vqfm3cv/legacy/mpu.h"
#include "vqfm3cv/legacy/sb.h"
#include "vqfm3cv/legacy/sb_midi.h"
#include "vqfm3cv/power/power.h"
#include "vqfm3cv/power/power_state.h"
#include "vqfm3cv/power/wtp.h"

namespace vqfm3cv {

namespace {

uint32_t LowestBit(uint32_t mask) {
  for (uint32_t bit = 0x01; bit <= 0x80; bit <<= 1)
    if (mask & bit) return bit;
  return 0;
}

bool IsSysVm(Vqfm3cv& d, uint32_t vm) { return d.vmm.TestSysVmHandle(vm); }

// The physical mask of a line follows the owner's virtual mask.
void CopyPhysicalMask(Vqfm3cv& d, uint32_t irq_handle, uint32_t vm) {
  if (VpicdGetCompleteStatus(d, irq_handle, vm) & kVpicdStatusMaskedInVm) {
    VpicdPhysicallyMask(d, irq_handle);
  } else {
    VpicdPhysicallyUnmask(d, irq_handle);
  }
}

void ZvOff(Vqfm3cv& d, uint16_t control_base) {
  CtlWrite(d, control_base, ctl::kZv, uint8_t(CtlRead(d, control_base, ctl::kZv) & ~ctl::kZvOn));
}

void ZvOn(Vqfm3cv& d, uint16_t control_base) {
  CtlWrite(d, control_base, ctl::kZv, uint8_t(CtlRead(d, control_base, ctl::kZv) | ctl::kZvOn));
}

bool ZvManaged(Vqfm3cv& d, const DeviceInstance& inst) {
  return d.options().ZvEnabled && inst.ChipGeneration >= 2;
}

// Per-resource acquisitions; `sb_changed_hands` is set when the SB went to a new VM.
bool AcquireOne(Vqfm3cv& d, uint32_t instance, uint32_t vm, uint32_t bit, bool& sb_changed_hands) {
  DeviceInstance& inst = d.Instance(instance);
  switch (bit) {
    case kResWaveOut:
      if (inst.SingleDma == 1 && inst.SbOwner) return false;
      if (inst.WaveOutOwner) return inst.WaveOutOwner == vm;
      inst.WaveOutOwner = vm;
      CodecDisableLocalTraps(d, instance, vm);
      if (IsSysVm(d, vm)) VdmadDisableTranslation(d, d.Instance(instance).PlaybackDmaHandle, vm);
      d.Instance(instance).WaveOutLastOwner = vm;
      CopyPhysicalMask(d, d.Instance(instance).WssIrqHandle, vm);
      return true;
    case kResWaveIn:
      if (inst.WaveInOwner) return inst.WaveInOwner == vm;
      if (inst.SbOwner) return false;
      CodecDmaEnable(d, instance);
      d.Instance(instance).WaveInOwner = vm;
      CodecDisableLocalTraps(d, instance, vm);
      if (IsSysVm(d, vm)) VdmadDisableTranslation(d, d.Instance(instance).CaptureDmaHandle, vm);
      d.Instance(instance).WaveInLastOwner = vm;
      CopyPhysicalMask(d, d.Instance(instance).WssIrqHandle, vm);
      return true;
    case kResFm:
      if (inst.FmOwner) {
        if (inst.FmOwner != vm) return false;
        if (!IsSysVm(d, vm)) Notify(d, kNotifyFm, kPhaseBegin);
        return true;
      }
      FmAcquireStep(d, instance, vm);
      return true;
    case kResMidiOut:
      if (inst.MidiOutOwner) {
        if (inst.MidiOutOwner != vm) return false;
        if (!IsSysVm(d, vm)) Notify(d, kNotifyMidiOut, kPhaseBegin);
        return true;
      }
      inst.MidiOutOwner = vm;
      inst.MidiOutLastOwner = vm;
      if (d.power.WtpPresent && ZvManaged(d, inst)) ZvOff(d, inst.ControlBase);
      if (!IsSysVm(d, vm)) Notify(d, kNotifyMidiOut, kPhaseBegin);
      return true;
    case kResMidiIn:
      if (inst.MidiInOwner) return inst.MidiInOwner == vm;
      if (inst.ChipGeneration < 2 && inst.SbOwner) return false;
      inst.MidiInOwner = vm;
      if (IsSysVm(d, vm)) MpuDisableLocalTraps(d, instance, vm);
      d.Instance(instance).MidiInLastOwner = vm;
      CopyPhysicalMask(d, d.Instance(instance).MpuIrqHandle, vm);
      return true;
    case kResSb:
      if (inst.SingleDma == 1 && inst.WaveOutOwner) return false;
      if (inst.SbOwner) {
        if (inst.SbOwner != vm) return false;
        Notify(d, kNotifySb, kPhaseBegin);
        return true;
      }
      if (inst.WaveInOwner) return false;
      if (inst.ChipGeneration < 2 && inst.MidiInOwner) return false;
      SbRoutingOn(d, instance);
      d.Instance(instance).SbOwner = vm;
      {
        const uint32_t last = d.Instance(instance).SbLastOwner;
        sb_changed_hands = last != 0 && last != vm;
      }
      d.Instance(instance).SbLastOwner = vm;
      // A chip in a power level has its outputs muted: wake it first, so the hand-over saves
      // and mirrors the levels the owner is to hear.
      PowerWakeOnAcquire(d, instance);
      FdmaSuspendCapture(d, instance);
      SbMixerWrite(d, instance, 0x28, 0xFF);
      SbMixerWrite(d, instance, 0x2E, 0xFF);
      // A read that timed out keeps what was saved before rather than a made-up value.
      if (const auto v = CodecReadReg(d, d.Instance(instance).WssBase, 4)) d.core.SbAuxSave[0] = *v;
      if (const auto v = CodecReadReg(d, d.Instance(instance).WssBase, 5)) d.core.SbAuxSave[1] = *v;
      SaveCodecAux(d, instance);
      MirrorSbMixer(d, instance);
      Notify(d, kNotifySb, kPhaseBegin);
      return true;
    default:  // RES_SB_ALT, RES_CONTROL: always granted, own nothing
      return true;
  }
}

void ReleaseOne(Vqfm3cv& d, uint32_t instance, uint32_t vm, uint32_t bit) {
  DeviceInstance& inst = d.Instance(instance);
  switch (bit) {
    case kResWaveOut:
      if (inst.WaveOutOwner != vm) return;
      if (IsSysVm(d, vm)) VdmadEnableTranslation(d, inst.PlaybackDmaHandle, vm);
      CodecEnableLocalTraps(d, instance, vm);
      d.Instance(instance).WaveOutOwner = 0;
      return;
    case kResWaveIn:
      if (inst.WaveInOwner != vm) return;
      if (IsSysVm(d, vm)) VdmadEnableTranslation(d, inst.CaptureDmaHandle, vm);
      CodecEnableLocalTraps(d, instance, vm);
      d.Instance(instance).WaveInOwner = 0;
      CodecDmaDisable(d, instance);
      return;
    case kResFm:
      if (inst.FmOwner != vm) return;
      FmReleaseStep(d, instance, vm);
      return;
    case kResMidiOut:
      if (inst.MidiOutOwner != vm) return;
      inst.MidiOutOwner = 0;
      if (d.power.WtpPresent && ZvManaged(d, inst)) {
        MidiAllNotesOff(d, instance);
        if (!d.Instance(instance).FmOwner) {
          const uint16_t base = d.Instance(instance).ControlBase;
          const uint8_t value = CtlRead(d, base, ctl::kZv);
          DelayMs(d, 500);
          CtlWrite(d, base, ctl::kZv, uint8_t(value | ctl::kZvOn));
        }
      }
      if (!IsSysVm(d, d.Instance(instance).MidiOutLastOwner)) Notify(d, kNotifyMidiOut, kPhaseEnd);
      return;
    case kResMidiIn:
      if (inst.MidiInOwner != vm) return;
      if (inst.DspFlags & kDspFlagSbMidiMode) MpuIrqDisconnect(d, instance);
      if (IsSysVm(d, vm)) MpuEnableLocalTraps(d, instance, vm);
      d.Instance(instance).MidiInOwner = 0;
      return;
    case kResSb:
      if (inst.SbOwner != vm) return;
      inst.SbOwner = 0;
      SbRoutingOff(d, instance);
      RestoreCodecAux(d, instance);
      CodecWriteReg(d, d.Instance(instance).WssBase, 4, d.core.SbAuxSave[0]);
      CodecWriteReg(d, d.Instance(instance).WssBase, 5, d.core.SbAuxSave[1]);
      FdmaResumeCapture(d, instance);
      Notify(d, kNotifySb, kPhaseEnd);
      return;
    default:
      return;
  }
}

}  // namespace

void FmAcquireStep(Vqfm3cv& d, uint32_t instance, uint32_t vm) {
  d.Instance(instance).FmOwner = vm;
  FmDisableLocalTraps(d, instance, vm);
  if (ZvManaged(d, d.Instance(instance))) ZvOff(d, d.Instance(instance).ControlBase);
  const uint32_t last = d.Instance(instance).FmLastOwner;
  if (last != 0 && last != vm) FmSilence(d, instance);
  d.Instance(instance).FmLastOwner = vm;
  if (!IsSysVm(d, vm)) Notify(d, kNotifyFm, kPhaseBegin);
}

void FmReleaseStep(Vqfm3cv& d, uint32_t instance, uint32_t vm) {
  FmStopTimers(d, instance);
  FmEnableLocalTraps(d, instance, vm);
  d.Instance(instance).FmOwner = 0;
  if (ZvManaged(d, d.Instance(instance))) {
    FmKeyOffAll(d, instance);
    if (!d.power.WtpPresent || !d.Instance(instance).MidiOutOwner) ZvOn(d, d.Instance(instance).ControlBase);
  }
  if (!IsSysVm(d, d.Instance(instance).FmLastOwner)) Notify(d, kNotifyFm, kPhaseEnd);
}

bool AcquireResource(Vqfm3cv& d, uint32_t instance, uint32_t vm, uint32_t mask) {
  if (!PowerModeOf(d.Instance(instance).PowerMode).grants) return false;
  const uint32_t bit = LowestBit(mask);
  if (!bit) return true;
  bool sb_changed_hands = false;
  if (!AcquireOne(d, instance, vm, bit, sb_changed_hands)) return false;
  PowerWakeOnAcquire(d, instance);
  if (sb_changed_hands) {
    SbFullReset(d, instance);
    SbMixerWrite(d, instance, 0x28, 0xFF);
    SbMixerWrite(d, instance, 0x2E, 0xFF);
  }
  return true;
}

void ReleaseResource(Vqfm3cv& d, uint32_t instance, uint32_t vm, uint32_t mask) {
  if (const uint32_t bit = LowestBit(mask)) ReleaseOne(d, instance, vm, bit);
  PowerApplyOnRelease(d, instance);
  ArmIdleTimeOut(d, instance);
}

}  // namespace vqfm3cv
