// Turning the discovered configuration into a running device, and undoing it at shut-down.
#pragma once
#include <cstdint>

namespace vqfm3cv {

// Entry points that claim a first-generation control port, build an instance from discovered
// settings and dismantle it again; a zero status means success.
class Vqfm3cv;

inline constexpr uint32_t kBringUpOk = 0;
inline constexpr uint32_t kBringUpDuplicate = 0x13;
inline constexpr uint32_t kBringUpMissing = 0x24;

uint32_t ClaimControlAddress(Vqfm3cv& d, uint32_t instance_key, uint16_t port);
void ReleaseControlAddress(Vqfm3cv& d);

// A zero low word in FmBase, WssBase or SbBase skips that function's bring-up.
struct BringUpArgs {
  uint32_t InstanceKey, FmBase, WssBase, SbBase, MpuBase, ControlBase;
  uint32_t WssIrq, SbIrq, MpuIrq, PlaybackDma, CaptureDma, SbDma, Ctl6Value;
};
uint32_t InstanceBringUp(Vqfm3cv& d, const BringUpArgs& a);
void InstanceTeardown(Vqfm3cv& d, uint32_t instance_key);

void DetectSingleDma(Vqfm3cv& d, uint32_t instance);
uint8_t ReadChipGeneration(Vqfm3cv& d, uint16_t control_base);

}  // namespace vqfm3cv
