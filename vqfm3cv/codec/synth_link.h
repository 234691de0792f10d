// The link between the driver and the software synthesizer: starts the engine and its mixer
// input, hands it MIDI messages and wakes the output after each, and stops it again. Called from
// the ring-3 API, the virtual MPU, the end of a DOS VM and the codec interrupt (pending stop).
#pragma once
#include <cstdint>

#include "shared/qfm3cv_api.h"

namespace vqfm3cv {

class Vqfm3cv;

inline constexpr uint32_t kSynthLinkOk = shared::qfm3cv::kOk;
inline constexpr uint32_t kSynthLinkFailed = shared::qfm3cv::kFailure;
inline constexpr uint32_t kSynthLinkBusy = shared::qfm3cv::kSynthBusy;

// 11025, 22050 or 44100 as given; anything else 22050.
uint32_t SnapSynthRate(uint32_t rate);

// 0 started, 1 failure, 4 busy. `instance` is the record's address.
uint32_t SynthLinkStart(Vqfm3cv& d, uint32_t instance);
// 0 stopped, else the first refusal met (3 or 65 from the engine, 1 from the mixer). While a
// stop is pending an engine that is already stopped counts as stopped, and success clears the
// pending stop (and gives back the synthesizer's page when a close is owed).
uint32_t SynthLinkStop(Vqfm3cv& d);
// All voices into fast release: 0, or 3 when the engine is not started.
uint32_t SynthLinkReset(Vqfm3cv& d);
// message: status | data1 << 8 | data2 << 16. 0, or the engine's refusal (1 illegal status,
// 3 not started); dropped with 0 while a stop is pending.
uint32_t SynthLinkShortMessage(Vqfm3cv& d, uint32_t message);
// bytes: linear address of `count` MIDI bytes. 0, or 3 (not started); dropped while a stop is pending.
uint32_t SynthLinkLongMessage(Vqfm3cv& d, uint32_t bytes, uint32_t count);

// The link's code addresses. Registered once, from the driver's constructor.
void RegisterSynthLinkCode(Vqfm3cv& d);

}  // namespace vqfm3cv
