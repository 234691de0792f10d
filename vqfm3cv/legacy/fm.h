// The FM function: the FM synthesizer probed and its four ports (and its aliases in the Sound
// Blaster's range) trapped; the first VM that touches them owns it and reaches the chip
// directly, everyone else reads 0xFF. A 512-byte shadow carries the registers across a suspend;
// the silence and key-off sequences run when FM changes hands.
#pragma once
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;
struct HandOver;
enum class Acquired : uint8_t;

// A BringUpResult: 0 ok, 0x24 the synthesizer (or the first-generation port it needs) is missing.
uint32_t FmBringUp(Vqfm3cv& d, uint32_t instance);
void FmTeardown(Vqfm3cv& d, uint32_t instance);
uint32_t FmSuspend(Vqfm3cv& d, uint32_t instance);
uint32_t FmResume(Vqfm3cv& d, uint32_t instance);

void FmDisableLocalTraps(Vqfm3cv& d, uint32_t instance, uint32_t vm);
void FmEnableLocalTraps(Vqfm3cv& d, uint32_t instance, uint32_t vm);
void FmSilence(Vqfm3cv& d, uint32_t instance);
void FmStopTimers(Vqfm3cv& d, uint32_t instance);
void FmKeyOffAll(Vqfm3cv& d, uint32_t instance);

// FM's hand-over steps for the arbitration; the bring-up runs the steps directly around its
// own work, without the owner test.
Acquired FmAcquire(Vqfm3cv& d, HandOver& h);
void FmRelease(Vqfm3cv& d, const HandOver& h);
void FmAcquireStep(Vqfm3cv& d, const HandOver& h);
void FmReleaseStep(Vqfm3cv& d, const HandOver& h);

// Register r (0x000-0x1FF) at the chip only; the shadowed form also keeps it in `FmShadow`
// (while suspended only there).
void FmWrite(Vqfm3cv& d, uint16_t base, uint16_t r, uint8_t value);
void FmWriteShadowed(Vqfm3cv& d, uint32_t instance, uint16_t base, uint16_t r, uint8_t value);
// Four reads of the status port of the FM group that `port` belongs to.
void FmDelay(Vqfm3cv& d, uint16_t port);
// The timer test: true when a timer-1 flag rises and the status has bits 1 and 2 clear.
bool FmProbe(Vqfm3cv& d, uint32_t instance, uint16_t base);

// The FM trap handler and its two trap tables. Registered once, from the driver's constructor.
void RegisterFmCode(Vqfm3cv& d);

}  // namespace vqfm3cv
