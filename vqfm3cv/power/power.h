// Power modes and levels, the idle time-out, and the busy wait the power sequences use.
#pragma once
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;

// The longest idle delay a caller can set, in ms (one hour).
inline constexpr uint32_t kMaxIdleDelayMs = 3600000;

// The mode request; false is the failure the caller reports as carry.
bool SetPowerMode(Vqfm3cv& d, uint32_t instance, int32_t mode, uint32_t delay_ms);
void PowerFull(Vqfm3cv& d, uint32_t instance);
// Disarms the instance's idle time-out, if one is armed.
void CancelIdleTimeOut(Vqfm3cv& d, uint32_t instance);
// Busy-waits on the system time with interrupts enabled, also when the caller had them disabled.
void DelayMs(Vqfm3cv& d, uint32_t ms);

void PowerWakeOnAcquire(Vqfm3cv& d, uint32_t instance);
void PowerApplyOnRelease(Vqfm3cv& d, uint32_t instance);
// The idle time-out's callback (EDX = instance).
void PowerIdleTimeOut(Vqfm3cv& d, uint32_t instance);
// True when none of the six functions is owned.
bool PowerDeviceIdle(Vqfm3cv& d, uint32_t instance);
// API 53's state: 2 while a level is in force, 1 idle in a mode that powers down when idle, else 0.
uint32_t PowerState53(Vqfm3cv& d, uint32_t instance);
}  // namespace vqfm3cv
