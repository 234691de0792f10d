#include "vqfm3cv/legacy/sb.h"

#include "vqfm3cv/core/driver.h"

namespace vqfm3cv {

// Will claim the Sound Blaster's ports, line and channel and trap the ports in every VM.
void SbBringUp(Vqfm3cv&, uint32_t) {}
// Will undo the bring-up.
void SbTeardown(Vqfm3cv&, uint32_t) {}
// Will keep the virtual DSP's transfer across a suspend.
void SbSuspend(Vqfm3cv&, uint32_t) {}
// Will restart the virtual DSP's transfer after a resume.
void SbResume(Vqfm3cv&, uint32_t) {}
// Will let the chip route the Sound Blaster's DMA.
void SbRoutingOn(Vqfm3cv&, uint32_t) {}

// Will reset the DSP, the virtual DSP and the Sound Blaster mixer.
void SbFullReset(Vqfm3cv&, uint32_t) {}
// Will stop the chip routing the Sound Blaster's DMA while nobody owns it.
void SbRoutingOff(Vqfm3cv&, uint32_t) {}
// Will save codec registers I2, I3, I4, I5, I18 and I19, once.
void SaveCodecAux(Vqfm3cv&, uint32_t) {}
// Will write the saved codec registers back, once.
void RestoreCodecAux(Vqfm3cv&, uint32_t) {}
// Will map the Sound Blaster mixer's FM, CD and line levels onto the codec.
void MirrorSbMixer(Vqfm3cv&, uint32_t) {}
// Will write a Sound Blaster mixer register: the index to +4, the value to +5.
void SbMixerWrite(Vqfm3cv&, uint32_t, uint8_t, uint8_t) {}
// Will raise the interrupt in the owner through the DSP shadow.
void SbDspOnIrq(Vqfm3cv&, uint32_t, uint32_t) {}
}  // namespace vqfm3cv
