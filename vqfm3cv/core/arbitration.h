// Resource arbitration between virtual machines: each shareable function of the chip has at
// most one owning VM. The arbiter keeps the lowest-bit rule and the order of the steps: the power
// mode's refusal, the wake and the idle time-out are power's; each function's own hand-over steps
// (traps, DMA translation, interrupt masks, the ZV bit, silencing, notifications) live with the
// function, in rows the composition root assembles.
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

// What a function's hand-over steps are given: the instance, the VM, and whether a
// wavetable processor shares the ZV bit with MIDI out.
struct HandOver {
  uint32_t instance;
  uint32_t vm;
  bool wtp_present;
  bool changed_hands = false;  // set by an acquisition that gave the function to a new VM
};

enum class Acquired : uint8_t {
  kRefused,
  kAgain,      // vm owns it already
  kHandedOver  // it was free and is now vm's
};

// One function's steps. `after_wake` finishes a hand-over once the chip is out of a power level.
struct ResourceSteps {
  uint32_t bit;
  Acquired (*acquire)(Vqfm3cv& d, HandOver& h);
  void (*after_wake)(Vqfm3cv& d, const HandOver& h);
  void (*release)(Vqfm3cv& d, const HandOver& h);
};

HandOver MakeHandOver(Vqfm3cv& d, uint32_t instance, uint32_t vm);

// Gives the function of the lowest set bit to vm; false when refused.
bool AcquireResource(Vqfm3cv& d, uint32_t instance, uint32_t vm, uint32_t mask);
// Takes the function of the lowest set bit back from vm; always succeeds.
void ReleaseResource(Vqfm3cv& d, uint32_t instance, uint32_t vm, uint32_t mask);

}  // namespace vqfm3cv
