// Resource arbitration between virtual machines: each shareable function of the chip has at
// most one owning VM; hand-overs trap or untrap ports, translate DMA, copy interrupt masks, keep
// the ZV bit, silence synthesizers and tell hooking drivers.
#pragma once
#include <cstdint>

#include "shared/qfm3cv_api.h"

namespace vqfm3cv {

class Vqfm3cv;

using shared::qfm3cv::kResWaveOut;
using shared::qfm3cv::kResWaveIn;
using shared::qfm3cv::kResFm;
using shared::qfm3cv::kResMidiOut;
using shared::qfm3cv::kResMidiIn;
using shared::qfm3cv::kResSb;
using shared::qfm3cv::kResSbAlt;
using shared::qfm3cv::kResControl;

// Notification events and phases.
inline constexpr uint32_t kNotifyWaveStream = 1;
inline constexpr uint32_t kNotifyDirectCodec = 2;
inline constexpr uint32_t kNotifyFm = 3;
inline constexpr uint32_t kNotifyMidiOut = 4;
inline constexpr uint32_t kNotifySynthLink = 5;
inline constexpr uint32_t kNotifySb = 7;
inline constexpr uint32_t kNotifyPower = 100;
inline constexpr uint32_t kPhaseBegin = 1;
inline constexpr uint32_t kPhaseEnd = 2;

// Gives the function of the lowest set bit to vm; false when refused.
bool AcquireResource(Vqfm3cv& d, uint32_t instance, uint32_t vm, uint32_t mask);
// Takes the function of the lowest set bit back from vm; always succeeds.
void ReleaseResource(Vqfm3cv& d, uint32_t instance, uint32_t vm, uint32_t mask);
// The FM hand-over steps, run directly by the bring-up around the FM bring-up.
void FmAcquireStep(Vqfm3cv& d, uint32_t instance, uint32_t vm);
void FmReleaseStep(Vqfm3cv& d, uint32_t instance, uint32_t vm);

}  // namespace vqfm3cv
