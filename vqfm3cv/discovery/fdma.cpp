#include "vqfm3cv/discovery/fdma.h"

#include "vqfm3cv/core/driver.h"

namespace vqfm3cv {

// Will give the codec's channels Type-F DMA timing in a PCI-to-ISA bridge that has it.
void FdmaSetup(Vqfm3cv&, uint32_t) {}
// Will free the bridge's DMA routing registers.
void FdmaUndo(Vqfm3cv&, uint32_t) {}

// Will take the capture channel out of Type-F routing while the Sound Blaster owns it.
void FdmaSuspendCapture(Vqfm3cv&, uint32_t) {}
// Will put the capture channel back in Type-F routing.
void FdmaResumeCapture(Vqfm3cv&, uint32_t) {}
}  // namespace vqfm3cv
