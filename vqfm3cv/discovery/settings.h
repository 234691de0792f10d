// The readers of the SYSTEM.INI settings that discovery uses: the legacy resource keys of
// [QFM3CV.DRV], the control address and the synthesizer profile. Start-up code; each reader
// stores its defaults first, so a missing or empty key leaves the default in place.
#pragma once
#include <cstdint>
#include <span>

#include "vqfm3cv/discovery/discovery_state.h"

namespace vqfm3cv {

class Vqfm3cv;

// false when a value was invalid and switched the codec off (the caller does not look).
bool ReadWssKeys(Vqfm3cv& d, uint32_t irq, uint32_t playback_dma, uint32_t capture_dma, uint32_t base);
void ReadFmKey(Vqfm3cv& d, bool enable);
void ReadMpuKeys(Vqfm3cv& d, bool enable, uint32_t irq, uint32_t base);
void ReadSbKeys(Vqfm3cv& d, bool enable, uint32_t irq, uint32_t dma, uint32_t base);
void ReadGamePortKey(Vqfm3cv& d, bool enable);
// ControlBase := the default, then the CVxControlAddress value; returns ControlBase.
uint32_t ReadControlAddressKey(Vqfm3cv& d, uint32_t default_base);
void ReadTonegenKeys(Vqfm3cv& d);

// Every key of [QFM3CV.DRV] that the readers take.
std::span<const char* const> KnownDriverSectionKeys();

// A port base that firmware reported for `field`, judged as the keys' bases are: true when it
// can be placed; otherwise false and the refusal kept beside theirs, with no key.
bool PlaceReportedBase(Vqfm3cv& d, uint32_t HardwareConfig::*field, uint32_t base);

}  // namespace vqfm3cv
