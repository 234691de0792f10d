// The interrupt-controller (VPICD) and DMA (VDMAD) services of the platform as the driver
// calls them: handles are 32-bit values, 0 names nothing, a failure is an empty optional.
#pragma once
#include <cstdint>
#include <optional>

#include "platform/vdmad.h"
#include "platform/vpicd.h"

namespace vqfm3cv {

class Vqfm3cv;

inline constexpr uint32_t kVpicdStatusPhysMasked = platform::kVpicdStatPhysMask;
inline constexpr uint32_t kVpicdStatusMaskedInVm = platform::kVpicdStatVirtMask;

std::optional<uint32_t> VpicdVirtualizeIrq(Vqfm3cv& d, uint32_t descriptor);
uint32_t VpicdGetCompleteStatus(Vqfm3cv& d, uint32_t irq_handle, uint32_t vm);
void VpicdPhysEoi(Vqfm3cv& d, uint32_t irq_handle);
void VpicdPhysicallyMask(Vqfm3cv& d, uint32_t irq_handle);
void VpicdPhysicallyUnmask(Vqfm3cv& d, uint32_t irq_handle);
void VpicdForceDefaultBehavior(Vqfm3cv& d, uint32_t irq_handle);
// The physical mask of a line follows the virtual mask vm has for it, as a new owner takes it.
void VpicdCopyMaskOf(Vqfm3cv& d, uint32_t irq_handle, uint32_t vm);

std::optional<uint32_t> VdmadVirtualizeChannel(Vqfm3cv& d, uint8_t channel, uint32_t callback);
void VdmadDefaultHandler(Vqfm3cv& d, uint32_t dma_handle, uint32_t vm);
platform::DmaChannelState VdmadGetVirtState(Vqfm3cv& d, uint32_t dma_handle, uint32_t vm);
void VdmadSetVirtState(Vqfm3cv& d, uint32_t dma_handle, uint32_t vm, const platform::DmaChannelState& state);
void VdmadDisableTranslation(Vqfm3cv& d, uint32_t dma_handle, uint32_t vm);
void VdmadEnableTranslation(Vqfm3cv& d, uint32_t dma_handle, uint32_t vm);

}  // namespace vqfm3cv
