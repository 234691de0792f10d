// The chip configuration that follows the Sound Blaster's owner: the routing of its DMA requests
// onto a channel, and the Sound Blaster mixer's FM, CD and line volumes mapped once onto the
// codec's auxiliary and line inputs while a VM owns it, the codec's own settings put back at the
// release. Every read-modify-write of an index/data pair runs with interrupts disabled.
#include <array>
#include <cstddef>

#include "vqfm3cv/codec/codec_regs.h"
#include "vqfm3cv/core/arbitration.h"
#include "vqfm3cv/core/control_regs.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/frame.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/core/interrupts_off.h"
#include "vqfm3cv/discovery/discovery.h"
#include "vqfm3cv/discovery/fdma.h"
#include "vqfm3cv/legacy/sb.h"
#include "vqfm3cv/legacy/sb_mixer.h"

namespace vqfm3cv {

namespace {

constexpr uint8_t kFirstGenSbRegister = 2;
constexpr uint8_t kFirstGenSbDmaMask = 0x03;
constexpr uint8_t kSbDmaRoutingMask = 0x44;  // control register 6

// Indexed by source volume * 8 + master volume, each 0 to 7; 0x80 mutes the codec input.
using AttenuationTable = std::array<uint8_t, 64>;

constexpr AttenuationTable kFirstGenCdLine = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,  //
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x1B,  //
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x1B, 0x17,  //
    0x80, 0x80, 0x80, 0x80, 0x80, 0x1B, 0x17, 0x13,  //
    0x80, 0x80, 0x80, 0x80, 0x1B, 0x17, 0x13, 0x0F,  //
    0x80, 0x80, 0x80, 0x1D, 0x17, 0x13, 0x0F, 0x0D,  //
    0x80, 0x80, 0x1D, 0x17, 0x13, 0x0F, 0x0D, 0x0A,  //
    0x80, 0x1D, 0x17, 0x13, 0x0F, 0x0D, 0x0A, 0x08,
};
constexpr AttenuationTable kFirstGenFm = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,  //
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x1B,  //
    0x80, 0x80, 0x80, 0x80, 0x80, 0x1B, 0x19, 0x17,  //
    0x80, 0x80, 0x80, 0x80, 0x1A, 0x18, 0x15, 0x13,  //
    0x80, 0x80, 0x80, 0x1A, 0x16, 0x14, 0x11, 0x0F,  //
    0x80, 0x80, 0x1B, 0x18, 0x14, 0x12, 0x0F, 0x0D,  //
    0x80, 0x80, 0x19, 0x15, 0x11, 0x0F, 0x0C, 0x0A,  //
    0x80, 0x1B, 0x17, 0x13, 0x0F, 0x0D, 0x0A, 0x08,
};
// A CD or line volume of 4 or more is deliberately not muted by a master volume of 0 here.
constexpr AttenuationTable kLaterCdLine = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,  //
    0x80, 0x1B, 0x17, 0x13, 0x0F, 0x0D, 0x0A, 0x08,  //
    0x80, 0x17, 0x13, 0x0F, 0x0D, 0x0A, 0x08, 0x08,  //
    0x80, 0x13, 0x0F, 0x0D, 0x0A, 0x08, 0x08, 0x08,  //
    0x13, 0x0F, 0x0D, 0x0A, 0x08, 0x08, 0x08, 0x08,  //
    0x0F, 0x0D, 0x0A, 0x08, 0x08, 0x08, 0x08, 0x08,  //
    0x0D, 0x0A, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08,  //
    0x0A, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08,
};
constexpr AttenuationTable kLaterFm = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,  //
    0x80, 0x18, 0x14, 0x10, 0x0C, 0x0A, 0x07, 0x05,  //
    0x80, 0x14, 0x10, 0x0C, 0x0A, 0x07, 0x05, 0x05,  //
    0x80, 0x10, 0x0C, 0x0A, 0x07, 0x05, 0x05, 0x05,  //
    0x80, 0x0C, 0x0A, 0x07, 0x05, 0x05, 0x05, 0x05,  //
    0x80, 0x0A, 0x07, 0x05, 0x05, 0x05, 0x05, 0x05,  //
    0x80, 0x07, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05,  //
    0x80, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05,
};

// A source, the codec registers that take its left and right attenuation, and its tables.
struct MirroredSource {
  uint8_t mixer;
  uint8_t codec_left;
  uint8_t codec_right;
  const AttenuationTable* first_gen;
  const AttenuationTable* later;
};
constexpr MirroredSource kMirrored[] = {
    {kMixerFm, wss::kAux2Left, wss::kAux2Right, &kFirstGenFm, &kLaterFm},
    {kMixerCd, wss::kAux1Left, wss::kAux1Right, &kFirstGenCdLine, &kLaterCdLine},
    {kMixerLine, wss::kLineLeft, wss::kLineRight, &kFirstGenCdLine, &kLaterCdLine},
};
// The saved codec registers in the order they are written back.
constexpr uint8_t kSavedCodecRegisters[] = {wss::kAux1Left, wss::kAux1Right, wss::kAux2Left,
                                             wss::kAux2Right, wss::kLineLeft,  wss::kLineRight};

uint8_t LeftVolume(uint8_t reg) { return uint8_t((reg >> 5) & 7); }
uint8_t RightVolume(uint8_t reg) { return uint8_t((reg >> 1) & 7); }

// The first-generation channel select: channels 0, 1 and 3 have codes; any other takes 0's.
uint8_t FirstGenDmaCode(uint8_t channel) {
  switch (channel) {
    case 1: return 2;
    case 3: return 3;
    default: return 1;
  }
}

uint8_t SbMixerRead(Vqfm3cv& d, uint16_t sb_base, uint8_t index) {
  d.Out8(uint16_t(sb_base + kMixerIndex), index);
  return d.In8(uint16_t(sb_base + kMixerData));
}

// Control register 6 on later chips, first-generation register 2 otherwise, changed as one step.
template <typename Change>
void ChangeRouting(Vqfm3cv& d, uint32_t instance, Change change) {
  InterruptsOff guard(d.cpu);
  const DeviceInstance& inst = d.Instance(instance);
  if (inst.ChipGeneration >= 2) {
    const uint16_t base = inst.ControlBase;
    CtlWrite(d, base, ctl::kDmaConfig, change(CtlRead(d, base, ctl::kDmaConfig), inst));
  } else if (const uint16_t port = d.core.ClaimedFirstGenPort) {
    Ctl1Write(d, port, kFirstGenSbRegister, change(Ctl1Read(d, port, kFirstGenSbRegister), inst));
  }
}

}  // namespace

void SbRoutingOn(Vqfm3cv& d, uint32_t instance) {
  ChangeRouting(d, instance, [](uint8_t value, const DeviceInstance& inst) {
    if (inst.ChipGeneration >= 2) return uint8_t(value | (inst.DmaConfig & kSbDmaRoutingMask));
    return uint8_t(value | FirstGenDmaCode(inst.SbDma));
  });
}

void SbRoutingOff(Vqfm3cv& d, uint32_t instance) {
  ChangeRouting(d, instance, [](uint8_t value, const DeviceInstance& inst) {
    if (inst.ChipGeneration >= 2) return uint8_t(value & ~kSbDmaRoutingMask);
    return uint8_t(value & ~kFirstGenSbDmaMask);
  });
}

void SaveCodecAux(Vqfm3cv& d, uint32_t instance) {
  if (d.Instance(instance).SavedCodecAuxValid != 0) return;  // the first acquisition's values stand
  InterruptsOff guard(d.cpu);
  const uint16_t wss = d.Instance(instance).WssBase;
  std::array<uint8_t, std::size(kSavedCodecRegisters)> saved{};
  for (size_t i = 0; i < saved.size(); ++i) {
    const auto value = CodecReadReg(d, wss, kSavedCodecRegisters[i]);
    // A codec that does not answer leaves nothing saved, so the release writes nothing made up.
    if (!value) return;
    saved[i] = *value;
  }
  DeviceInstance& inst = d.Instance(instance);
  inst.SavedCodecAux1 = uint16_t(saved[0] | saved[1] << 8);
  inst.SavedCodecAux2 = uint16_t(saved[2] | saved[3] << 8);
  inst.SavedCodecLine = uint16_t(saved[4] | saved[5] << 8);
  inst.SavedCodecAuxValid = 1;
}

void RestoreCodecAux(Vqfm3cv& d, uint32_t instance) {
  if (d.Instance(instance).SavedCodecAuxValid != 1) return;
  InterruptsOff guard(d.cpu);
  const DeviceInstance& inst = d.Instance(instance);
  const uint16_t words[] = {inst.SavedCodecAux1, inst.SavedCodecAux2, inst.SavedCodecLine};
  const uint16_t wss = inst.WssBase;
  for (size_t i = 0; i < std::size(kSavedCodecRegisters); ++i) {
    const uint16_t word = words[i / 2];
    CodecWriteReg(d, wss, kSavedCodecRegisters[i], uint8_t(i % 2 ? word >> 8 : word));
  }
  d.Instance(instance).SavedCodecAuxValid = 0;
}

void MirrorSbMixer(Vqfm3cv& d, uint32_t instance) {
  const DeviceInstance& inst = d.Instance(instance);
  const uint16_t sb = inst.SbBase, wss = inst.WssBase;
  if (sb == 0) return;  // without a Sound Blaster its ports are the DMA controller's
  const bool later = inst.ChipGeneration >= 2;
  // The chip's own mixer, not the shadow: the program's FM volume writes stop at the shadow, so
  // the FM input follows the chip's register 0x26.
  InterruptsOff guard(d.cpu);
  for (const MirroredSource& s : kMirrored) {
    const uint8_t source = SbMixerRead(d, sb, s.mixer);
    const uint8_t master = SbMixerRead(d, sb, kMixerMaster);
    const AttenuationTable& table = later ? *s.later : *s.first_gen;
    const uint8_t right = table[RightVolume(source) * 8 + RightVolume(master)];
    const uint8_t left = table[LeftVolume(source) * 8 + LeftVolume(master)];
    CodecWriteReg(d, wss, s.codec_left, left);
    CodecWriteReg(d, wss, s.codec_right, right);
  }
}

void SbMixerWrite(Vqfm3cv& d, uint32_t instance, uint8_t index, uint8_t value) {
  const uint16_t sb = d.Instance(instance).SbBase;
  if (sb == 0) return;
  InterruptsOff guard(d.cpu);
  d.Out8(uint16_t(sb + kMixerIndex), index);
  d.Out8(uint16_t(sb + kMixerData), value);
}

Acquired SbAcquire(Vqfm3cv& d, HandOver& h) {
  DeviceInstance& inst = d.Instance(h.instance);
  if (inst.SingleDma == 1 && inst.WaveOutOwner) return Acquired::kRefused;
  if (inst.SbOwner) {
    if (inst.SbOwner != h.vm) return Acquired::kRefused;
    Notify(d, kNotifySb, kPhaseBegin);
    return Acquired::kAgain;
  }
  if (inst.WaveInOwner) return Acquired::kRefused;
  if (inst.ChipGeneration < 2 && inst.MidiInOwner) return Acquired::kRefused;
  SbRoutingOn(d, h.instance);
  d.Instance(h.instance).SbOwner = h.vm;
  const uint32_t last = d.Instance(h.instance).SbLastOwner;
  h.changed_hands = last != 0 && last != h.vm;
  d.Instance(h.instance).SbLastOwner = h.vm;
  return Acquired::kHandedOver;
}

void SbAfterWake(Vqfm3cv& d, const HandOver& h) {
  const uint32_t instance = h.instance;
  FdmaSuspendCapture(d, instance);
  SbMixerWrite(d, instance, kMixerCd, 0xFF);
  SbMixerWrite(d, instance, kMixerLine, 0xFF);
  // A read that timed out keeps what was saved before rather than a made-up value.
  const uint16_t wss = d.Instance(instance).WssBase;
  if (const auto v = CodecReadReg(d, wss, wss::kAux2Left)) d.core.SbAuxSave[0] = *v;
  if (const auto v = CodecReadReg(d, wss, wss::kAux2Right)) d.core.SbAuxSave[1] = *v;
  SaveCodecAux(d, instance);
  MirrorSbMixer(d, instance);
  Notify(d, kNotifySb, kPhaseBegin);
  if (h.changed_hands) {
    SbFullReset(d, instance);
    SbMixerWrite(d, instance, kMixerCd, 0xFF);
    SbMixerWrite(d, instance, kMixerLine, 0xFF);
  }
}

void SbRelease(Vqfm3cv& d, const HandOver& h) {
  const uint32_t instance = h.instance;
  if (d.Instance(instance).SbOwner != h.vm) return;
  d.Instance(instance).SbOwner = 0;
  SbRoutingOff(d, instance);
  RestoreCodecAux(d, instance);
  const uint16_t wss = d.Instance(instance).WssBase;
  CodecWriteReg(d, wss, wss::kAux2Left, d.core.SbAuxSave[0]);
  CodecWriteReg(d, wss, wss::kAux2Right, d.core.SbAuxSave[1]);
  FdmaResumeCapture(d, instance);
  Notify(d, kNotifySb, kPhaseEnd);
}

}  // namespace vqfm3cv
