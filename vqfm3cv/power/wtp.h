// The wavetable-processor link: a small byte protocol over the data port (FM base + 6) and the
// status/control port (+7). Detection at device start, the state kept across a suspend, and the
// processor's own sleep and wake for the power sequences. Every failure is silent and every wait
// is bounded, so an absent processor or one that never stops sending cannot hang the caller.
#pragma once
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;

// The longest state block the driver keeps; a save announcing more is refused.
inline constexpr uint16_t kWtpStateMax = 4100;

void WtpDetect(Vqfm3cv& d, uint32_t instance);
// Whether the detection found a processor.
bool WtpPresent(Vqfm3cv& d);
bool WtpSaveState(Vqfm3cv& d, uint32_t instance);
bool WtpRestoreState(Vqfm3cv& d, uint32_t instance);
// For a processor of generation 4 only; the caller checks.
bool WtpSleep(Vqfm3cv& d);
void WtpWake(Vqfm3cv& d);

}  // namespace vqfm3cv
