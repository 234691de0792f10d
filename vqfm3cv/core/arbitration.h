// Resource arbitration between virtual machines: owners, last owners, exclusions, hand-overs.
#pragma once
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;

inline constexpr uint32_t kResWaveOut = 0x01;
inline constexpr uint32_t kResWaveIn = 0x02;
inline constexpr uint32_t kResFm = 0x04;
inline constexpr uint32_t kResMidiOut = 0x08;
inline constexpr uint32_t kResMidiIn = 0x10;
inline constexpr uint32_t kResSb = 0x20;

void ReleaseResource(Vqfm3cv& d, uint32_t instance, uint32_t vm, uint32_t mask);
// The FM hand-over steps, run directly by the bring-up around the FM bring-up.
void FmAcquireStep(Vqfm3cv& d, uint32_t instance, uint32_t vm);
void FmReleaseStep(Vqfm3cv& d, uint32_t instance, uint32_t vm);

}  // namespace vqfm3cv
