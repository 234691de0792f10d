#include "vqfm3cv/legacy/sb.h"

#include "vqfm3cv/core/driver.h"

namespace vqfm3cv {

// Will let the chip route the Sound Blaster's DMA.
void SbRoutingOn(Vqfm3cv&, uint32_t) {}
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

}  // namespace vqfm3cv
