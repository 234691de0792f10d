/*
 * Hands one chip function to or from a virtual machine per call. The lowest set bit of the mask
 * selects a row of d.entry.resources, whose steps receive a freshly made HandOver. Acquiring runs
 * in a fixed order: power's refusal, the row's acquire, the wake, then after_wake on a chip that
 * is awake. Releasing runs the row first and power's after_release last.
 */
#include "vqfm3cv/core/arbitration.h"

#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/entry_points.h"
#include "vqfm3cv/core/instance.h"

namespace vqfm3cv {

namespace {

// Bits above 0x80 are not looked at: 0x06 gives 0x02, 0x100 gives 0.
uint32_t LowestBit(uint32_t mask) {
  for (uint32_t bit = 0x01; bit <= 0x80; bit <<= 1)
    if (mask & bit) return bit;
  return 0;
}

// RES_SB_ALT and RES_CONTROL have no row: always granted, they own nothing.
const ResourceSteps* StepsOf(Vqfm3cv& d, uint32_t bit) {
  for (const ResourceSteps& row : d.entry.resources)
    if (row.bit == bit) return &row;
  return nullptr;
}

}  // namespace

HandOver MakeHandOver(Vqfm3cv& d, uint32_t instance, uint32_t vm) {
  return HandOver{instance, vm, d.entry.power.wtp_present(d)};
}

bool AcquireResource(Vqfm3cv& d, uint32_t instance, uint32_t vm, uint32_t mask) {
  if (!d.entry.power.grants(d, instance)) return false;
  const uint32_t bit = LowestBit(mask);
  if (!bit) return true;
  const ResourceSteps* steps = StepsOf(d, bit);
  HandOver h = MakeHandOver(d, instance, vm);
  // A bit without a row counts as kAgain, so kHandedOver below implies that steps is not null.
  const Acquired result = steps ? steps->acquire(d, h) : Acquired::kAgain;
  if (result == Acquired::kRefused) return false;
  d.entry.power.wake_on_acquire(d, instance);
  if (result == Acquired::kHandedOver && steps->after_wake) steps->after_wake(d, h);
  return true;
}

void ReleaseResource(Vqfm3cv& d, uint32_t instance, uint32_t vm, uint32_t mask) {
  // An empty mask or a bit without a row skips the steps but still reaches after_release.
  if (const ResourceSteps* steps = StepsOf(d, LowestBit(mask))) steps->release(d, MakeHandOver(d, instance, vm));
  d.entry.power.after_release(d, instance);
}

}  // namespace vqfm3cv
