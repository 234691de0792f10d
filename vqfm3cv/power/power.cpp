#include "vqfm3cv/power/power.h"

#include "platform/cpu.h"
#include "platform/platform.h"
#include "platform/vmm.h"
#include "vqfm3cv/core/driver.h"

namespace vqfm3cv {

// Will set the chip's power mode, at once or after the delay.
void SetPowerMode(Vqfm3cv&, uint32_t, int32_t, uint32_t) {}
// Will bring the chip to full power and cancel the idle time-out.
void PowerFull(Vqfm3cv&, uint32_t) {}

void DelayMs(Vqfm3cv& d, uint32_t ms) {
  platform::FlagsKept flags(d.plat.cpu);
  d.plat.cpu.Sti();
  const uint32_t start = d.vmm.GetSystemTime();
  while (d.vmm.GetSystemTime() - start < ms) {
  }
}

// Will wake the chip for a function just acquired.
void PowerWakeOnAcquire(Vqfm3cv&, uint32_t) {}
// Will apply the stored power mode once a release leaves the chip idle.
void PowerApplyOnRelease(Vqfm3cv&, uint32_t) {}
// Will apply the stored power mode when the chip has stayed idle.
void PowerIdleTimeOut(Vqfm3cv&, uint32_t) {}
}  // namespace vqfm3cv
