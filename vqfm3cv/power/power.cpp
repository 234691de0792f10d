/*
 * Provides a busy wait on the system time; the power mode, wake, release and idle entry points
 * return at once without effect.
 */
#include "vqfm3cv/power/power.h"

#include "vqfm3cv/core/driver.h"

namespace vqfm3cv {

// The power modes come with the power-management issue.
void SetPowerMode(Vqfm3cv&, uint32_t, int32_t, uint32_t) {}
void PowerFull(Vqfm3cv&, uint32_t) {}

void DelayMs(Vqfm3cv& d, uint32_t ms) {
  platform::FlagsKept flags(d.plat.cpu);
  d.plat.cpu.Sti();
  const uint32_t start = d.vmm.GetSystemTime();
  // Unsigned subtraction survives a clock wrap: start 0xFFFFFFF0 and now 0x10 give 32 elapsed.
  while (d.vmm.GetSystemTime() - start < ms) {
  }
}

void PowerWakeOnAcquire(Vqfm3cv&, uint32_t) {}
void PowerApplyOnRelease(Vqfm3cv&, uint32_t) {}
void PowerIdleTimeOut(Vqfm3cv&, uint32_t) {}
}  // namespace vqfm3cv
