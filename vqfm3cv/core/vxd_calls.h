// The interrupt-controller and DMA services of the platform as the driver calls them.
#pragma once
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;

inline constexpr uint32_t kVpicdStatusMaskedInVm = 0x10;

uint32_t VpicdGetCompleteStatus(Vqfm3cv& d, uint32_t irq_handle, uint32_t vm);
void VpicdPhysicallyMask(Vqfm3cv& d, uint32_t irq_handle);
void VpicdPhysicallyUnmask(Vqfm3cv& d, uint32_t irq_handle);
void VdmadDisableTranslation(Vqfm3cv& d, uint32_t dma_handle, uint32_t vm);
void VdmadEnableTranslation(Vqfm3cv& d, uint32_t dma_handle, uint32_t vm);

}  // namespace vqfm3cv
