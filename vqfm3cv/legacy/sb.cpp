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

// Will reset the DSP, the virtual DSP and the Sound Blaster mixer.
void SbFullReset(Vqfm3cv&, uint32_t) {}
// Will raise the interrupt in the owner through the DSP shadow.
void SbDspOnIrq(Vqfm3cv&, uint32_t, uint32_t) {}
}  // namespace vqfm3cv
