// The Sound Blaster function and its DMA routing: the DSP and mixer ports trapped for every VM,
// the first toucher the owner, its DSP commands shadowed so that a suspend can reset the DSP and
// the resume bring it back to the same point.
#pragma once
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;
struct HandOver;
enum class Acquired : uint8_t;

// A BringUpResult: 0 ok, 0x24 the first-generation control port it needs is missing.
uint32_t SbBringUp(Vqfm3cv& d, uint32_t instance);
void SbTeardown(Vqfm3cv& d, uint32_t instance);
uint32_t SbSuspend(Vqfm3cv& d, uint32_t instance);
uint32_t SbResume(Vqfm3cv& d, uint32_t instance);
void SbRoutingOn(Vqfm3cv& d, uint32_t instance);

void SbFullReset(Vqfm3cv& d, uint32_t instance);
void SbRoutingOff(Vqfm3cv& d, uint32_t instance);
void SaveCodecAux(Vqfm3cv& d, uint32_t instance);
void RestoreCodecAux(Vqfm3cv& d, uint32_t instance);
void MirrorSbMixer(Vqfm3cv& d, uint32_t instance);
void SbMixerWrite(Vqfm3cv& d, uint32_t instance, uint8_t index, uint8_t value);

// The Sound Blaster's hand-over steps for the arbitration. The acquisition claims it; the
// rest follows once the chip is out of a power level, so the hand-over saves and mirrors the
// levels the owner is to hear, and a new owner gets the full reset.
Acquired SbAcquire(Vqfm3cv& d, HandOver& h);
void SbAfterWake(Vqfm3cv& d, const HandOver& h);
void SbRelease(Vqfm3cv& d, const HandOver& h);
// A Sound Blaster interrupt for a DOS owner: raises it in the owner through the DSP shadow.
void SbDspOnIrq(Vqfm3cv& d, uint32_t instance, uint32_t irq_handle);

// The port trap, the DMA callback and the DSP shadow handlers. Registered once, from the
// driver's constructor.
void RegisterSbCode(Vqfm3cv& d);
}  // namespace vqfm3cv
