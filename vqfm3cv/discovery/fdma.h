// Type-F DMA routing in the PCI-to-ISA bridge.
#pragma once
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;

void FdmaSetup(Vqfm3cv& d, uint32_t instance);
void FdmaUndo(Vqfm3cv& d, uint32_t instance);

void FdmaSuspendCapture(Vqfm3cv& d, uint32_t instance);
void FdmaResumeCapture(Vqfm3cv& d, uint32_t instance);
}  // namespace vqfm3cv
