// Power modes and levels, the idle time-out, and the busy wait the power sequences use.
#pragma once
#include <array>
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;

// The longest idle delay a caller can set, in ms (one hour).
inline constexpr uint32_t kMaxIdleDelayMs = 3600000;

// The level a mode enters; the partial level is level 1 in its partial variant.
enum class PowerLevel : uint8_t { kNone = 0, kLevel1 = 1, kLevel2 = 2, kLevel3 = 3, kPartial = 4 };

// What takes the chip out of the level a mode entered.
enum class PowerWake : uint8_t {
  kNothingEntered,  // the mode enters no level
  kAcquireKeeps,    // an acquisition wakes the chip and the mode stays
  kAcquireToFull,   // an acquisition wakes the chip and the mode becomes 0
  kOnlyFullPower,   // acquisitions are refused: only a request for full power wakes it
};

struct PowerModeRow {
  PowerLevel level;
  bool idle_power_down;  // enters its level when idle, and again after each idle delay
  bool at_release;       // enters its level at the release that leaves the device idle
  bool grants;           // acquisitions are granted while the mode is stored
  PowerWake wake;
};

// Modes 0 to 13 by number.
inline constexpr std::array<PowerModeRow, 14> kPowerModes = {{
    {PowerLevel::kNone, false, false, true, PowerWake::kNothingEntered},       // 0 full power
    {PowerLevel::kLevel1, false, false, true, PowerWake::kAcquireToFull},      // 1
    {PowerLevel::kLevel2, false, false, true, PowerWake::kAcquireToFull},      // 2
    {PowerLevel::kLevel3, false, false, true, PowerWake::kAcquireToFull},      // 3
    {PowerLevel::kLevel1, true, false, true, PowerWake::kAcquireKeeps},        // 4
    {PowerLevel::kLevel2, true, false, true, PowerWake::kAcquireKeeps},        // 5
    {PowerLevel::kLevel3, true, false, true, PowerWake::kAcquireKeeps},        // 6
    {PowerLevel::kLevel1, false, true, false, PowerWake::kOnlyFullPower},      // 7
    {PowerLevel::kLevel2, false, true, false, PowerWake::kOnlyFullPower},      // 8
    {PowerLevel::kLevel3, false, true, false, PowerWake::kOnlyFullPower},      // 9
    {PowerLevel::kPartial, true, false, true, PowerWake::kAcquireKeeps},       // 10
    {PowerLevel::kNone, false, false, false, PowerWake::kNothingEntered},      // 11
    {PowerLevel::kNone, false, false, false, PowerWake::kNothingEntered},      // 12
    {PowerLevel::kPartial, false, true, false, PowerWake::kOnlyFullPower},     // 13
}};

// The row of any stored value: a value outside 0 to 13 enters nothing, and acquisitions are
// granted for it only when it is negative.
const PowerModeRow& PowerModeOf(int32_t mode);

// The mode request; false is the failure the caller reports as carry.
bool SetPowerMode(Vqfm3cv& d, uint32_t instance, int32_t mode, uint32_t delay_ms);
// Stores mode and delay without applying either.
void StorePowerMode(Vqfm3cv& d, uint32_t instance, int32_t mode, uint32_t delay_ms);
void PowerFull(Vqfm3cv& d, uint32_t instance);
// Arms the instance's idle time-out for its idle delay (1 ms when none is set), disarming the
// one armed before.
void ArmIdleTimeOut(Vqfm3cv& d, uint32_t instance);
// Disarms the instance's idle time-out, if one is armed.
void CancelIdleTimeOut(Vqfm3cv& d, uint32_t instance);

// Whether the instance's stored mode lets an acquisition be granted.
bool PowerGrantsAcquisition(Vqfm3cv& d, uint32_t instance);
void PowerWakeOnAcquire(Vqfm3cv& d, uint32_t instance);
void PowerApplyOnRelease(Vqfm3cv& d, uint32_t instance);
// Every release: the mode's level where the device is left idle, then the idle time-out armed.
void PowerAfterRelease(Vqfm3cv& d, uint32_t instance);
// The idle time-out's callback (EDX = instance).
void PowerIdleTimeOut(Vqfm3cv& d, uint32_t instance);
// Registers the idle time-out's callback, from the driver's construction.
void RegisterPowerCode(Vqfm3cv& d);
// API 53's state: 2 while a level is in force, 1 idle in a mode that powers down when idle, else 0.
uint32_t PowerState53(Vqfm3cv& d, uint32_t instance);
}  // namespace vqfm3cv
