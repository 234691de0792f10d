// The ring-3 API: one entry for V86 and protected-mode callers, function number in client DX,
// 64 functions that read and write the caller's client registers.
#pragma once
#include <cstdint>

#include "platform/client_regs.h"
#include "shared/qfm3cv_api.h"

namespace platform {
struct Regs;
}  // namespace platform

namespace vqfm3cv {

class Vqfm3cv;

inline constexpr uint16_t kApiResultOk = shared::qfm3cv::kOk;
inline constexpr uint16_t kApiResultFailure = shared::qfm3cv::kFailure;
inline constexpr uint16_t kApiResultRefused = shared::qfm3cv::kRefused;
inline constexpr uint16_t kApiResultAcquiredNew = shared::qfm3cv::kAcquiredNew;

// What an API function sees: the driver, the calling VM and its client registers.
struct ApiCall {
  Vqfm3cv& d;
  uint32_t vm;
  platform::ClientRegs& client;
};
// A function returns true for success (client carry clear) and false for failure.
using ApiFunction = bool (*)(ApiCall&);

// EBX = calling VM, EBP = its client register frame; ring-0 registers preserved.
void ApiEntry(Vqfm3cv& d, platform::Regs& regs);

// The general functions.
bool ApiGetVersion(ApiCall& call);
bool ApiCopyInstance(ApiCall& call);
bool ApiAcquire(ApiCall& call);
bool ApiRelease(ApiCall& call);
bool ApiGetEvents(ApiCall& call);
bool ApiClearEvents(ApiCall& call);
bool ApiMidiInRead(ApiCall& call);
bool ApiMidiInFlush(ApiCall& call);
bool ApiIrqRoutingOff(ApiCall& call);
bool ApiIrqRoutingRestore(ApiCall& call);
bool ApiWriteDmaBuffer(ApiCall& call);
bool ApiReadDmaBuffer(ApiCall& call);
bool ApiGetDmaPosition(ApiCall& call);
bool ApiGetVmCount(ApiCall& call);
bool ApiSetFlag(ApiCall& call);
bool ApiClearFlag(ApiCall& call);
bool ApiNop(ApiCall& call);
bool ApiGetFlag(ApiCall& call);

// The instance whose key the caller gives in ECX, when its chip is of `min_generation` or later;
// 0 otherwise.
uint32_t KeyedInstance(ApiCall& call, uint8_t min_generation = 0);

// Client register helpers.
inline uint16_t Lo16(uint32_t v) { return uint16_t(v); }
inline void SetAx(platform::ClientRegs& c, uint16_t v) { c.eax = (c.eax & 0xFFFF0000u) | v; }
// A dword answered as DX:AX, the high words of both kept.
inline void SetDxAx(platform::ClientRegs& c, uint32_t v) {
  SetAx(c, uint16_t(v));
  c.edx = (c.edx & 0xFFFF0000u) | (v >> 16);
}

}  // namespace vqfm3cv
