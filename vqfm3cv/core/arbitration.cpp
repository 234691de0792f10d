#include "vqfm3cv/core/arbitration.h"

#include <array>

#include "vqfm3cv/codec/codec_function.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/legacy/fm.h"
#include "vqfm3cv/legacy/mpu.h"
#include "vqfm3cv/legacy/sb.h"
#include "vqfm3cv/power/power.h"
#include "vqfm3cv/power/power_state.h"

namespace vqfm3cv {

namespace {

// RES_SB_ALT and RES_CONTROL have no row: always granted, they own nothing.
constexpr std::array kResourceSteps = {
    ResourceSteps{kResWaveOut, CodecWaveOutAcquire, nullptr, CodecWaveOutRelease},
    ResourceSteps{kResWaveIn, CodecWaveInAcquire, nullptr, CodecWaveInRelease},
    ResourceSteps{kResFm, FmAcquire, nullptr, FmRelease},
    ResourceSteps{kResMidiOut, MidiOutAcquire, nullptr, MidiOutRelease},
    ResourceSteps{kResMidiIn, MidiInAcquire, nullptr, MidiInRelease},
    ResourceSteps{kResSb, SbAcquire, SbAfterWake, SbRelease},
};

uint32_t LowestBit(uint32_t mask) {
  for (uint32_t bit = 0x01; bit <= 0x80; bit <<= 1)
    if (mask & bit) return bit;
  return 0;
}

const ResourceSteps* StepsOf(uint32_t bit) {
  for (const ResourceSteps& row : kResourceSteps)
    if (row.bit == bit) return &row;
  return nullptr;
}

}  // namespace

HandOver MakeHandOver(Vqfm3cv& d, uint32_t instance, uint32_t vm) {
  return HandOver{instance, vm, d.power.WtpPresent != 0};
}

bool AcquireResource(Vqfm3cv& d, uint32_t instance, uint32_t vm, uint32_t mask) {
  if (!PowerModeOf(d.Instance(instance).PowerMode).grants) return false;
  const uint32_t bit = LowestBit(mask);
  if (!bit) return true;
  const ResourceSteps* steps = StepsOf(bit);
  HandOver h = MakeHandOver(d, instance, vm);
  const Acquired result = steps ? steps->acquire(d, h) : Acquired::kAgain;
  if (result == Acquired::kRefused) return false;
  PowerWakeOnAcquire(d, instance);
  if (result == Acquired::kHandedOver && steps->after_wake) steps->after_wake(d, h);
  return true;
}

void ReleaseResource(Vqfm3cv& d, uint32_t instance, uint32_t vm, uint32_t mask) {
  if (const ResourceSteps* steps = StepsOf(LowestBit(mask))) steps->release(d, MakeHandOver(d, instance, vm));
  PowerApplyOnRelease(d, instance);
  ArmIdleTimeOut(d, instance);
}

}  // namespace vqfm3cv
