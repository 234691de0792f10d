// Power modes and levels, the idle time-out, and the busy wait the power sequences use.
#pragma once
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;

void SetPowerMode(Vqfm3cv& d, uint32_t instance, int32_t mode, uint32_t delay_ms);
void PowerFull(Vqfm3cv& d, uint32_t instance);
// Busy-waits on the system time with interrupts enabled, also when the caller had them disabled.
void DelayMs(Vqfm3cv& d, uint32_t ms);

void PowerWakeOnAcquire(Vqfm3cv& d, uint32_t instance);
void PowerApplyOnRelease(Vqfm3cv& d, uint32_t instance);
// The idle time-out's callback (EDX = instance).
void PowerIdleTimeOut(Vqfm3cv& d, uint32_t instance);
}  // namespace vqfm3cv
