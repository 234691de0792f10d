#include "vqfm3cv/legacy/fm.h"

#include "vqfm3cv/core/driver.h"

namespace vqfm3cv {

// Will claim the FM ports and trap them in every VM, with the register shadow reset.
void FmBringUp(Vqfm3cv&, uint32_t) {}
// Will remove the FM traps and release the first-generation port.
void FmTeardown(Vqfm3cv&, uint32_t) {}
// Will keep what the FM registers hold across a suspend.
void FmSuspend(Vqfm3cv&, uint32_t) {}
// Will write the FM registers back from the shadow after a resume.
void FmResume(Vqfm3cv&, uint32_t) {}

// Will let the FM owner reach the FM ports and the Sound Blaster's FM aliases directly.
void FmDisableLocalTraps(Vqfm3cv&, uint32_t, uint32_t) {}
// Will trap the FM ports and the Sound Blaster's FM aliases in that VM again.
void FmEnableLocalTraps(Vqfm3cv&, uint32_t, uint32_t) {}
// Will silence what the previous owner left sounding.
void FmSilence(Vqfm3cv&, uint32_t) {}
// Will stop both FM timers (register 4 := 0x60) through the shadow.
void FmStopTimers(Vqfm3cv&, uint32_t) {}
// Will key off every FM channel.
void FmKeyOffAll(Vqfm3cv&, uint32_t) {}
}  // namespace vqfm3cv
