// The general functions of the ring-3 API around the chip and the board: the ZV port bit (48,
// 49), raw control-register writes (51, 59), the board switch (52), notifications (54), the
// value kept for ring 3 (55), the mixer's and the synthesizer's versions (57, 58), the option
// bits (61) and the stored ring-3 address (62).
#pragma once

#include "vqfm3cv/core/api.h"

namespace vqfm3cv {

// The board's configuration device beside the chip (index port, data port + 1) and its keys.
namespace board {
inline constexpr uint16_t kConfigPort = 0x370;
inline constexpr uint8_t kEnterKey = 0x6D;
inline constexpr uint8_t kExitKey = 0xD6;
inline constexpr uint8_t kLogicalDeviceSelect = 0x07;
inline constexpr uint8_t kSwitchDevice = 8;
inline constexpr uint8_t kSwitchRegister = 0xE4;
}  // namespace board

bool ApiZvOn(ApiCall& call);
bool ApiZvOff(ApiCall& call);
bool ApiWriteCtlReg(ApiCall& call);
bool ApiBoardSwitch(ApiCall& call);
bool ApiNotify(ApiCall& call);
bool ApiSetUserValue(ApiCall& call);
bool ApiMixerVersion(ApiCall& call);
bool ApiSynthVersion(ApiCall& call);
bool ApiSetReg2Bits45(ApiCall& call);
bool ApiGetOptions(ApiCall& call);
bool ApiSetRing3Callback(ApiCall& call);

}  // namespace vqfm3cv
