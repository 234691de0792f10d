// Thin calls into the platform's VPICD and VDMAD.
#include "vqfm3cv/core/vxd_calls.h"

#include "vqfm3cv/core/driver.h"

namespace vqfm3cv {

std::optional<uint32_t> VpicdVirtualizeIrq(Vqfm3cv& d, uint32_t descriptor) {
  return d.vpicd.VirtualizeIrq(descriptor);
}
uint32_t VpicdGetCompleteStatus(Vqfm3cv& d, uint32_t irq_handle, uint32_t vm) {
  return d.vpicd.GetCompleteStatus(irq_handle, vm);
}
// Ends the interrupt at the physical controller, which lets the line interrupt again.
void VpicdPhysEoi(Vqfm3cv& d, uint32_t irq_handle) { d.vpicd.PhysEoi(irq_handle); }
void VpicdPhysicallyMask(Vqfm3cv& d, uint32_t irq_handle) { d.vpicd.PhysicallyMask(irq_handle); }
void VpicdPhysicallyUnmask(Vqfm3cv& d, uint32_t irq_handle) { d.vpicd.PhysicallyUnmask(irq_handle); }
// Gives the line back to VPICD's own handling, undoing VpicdVirtualizeIrq.
void VpicdForceDefaultBehavior(Vqfm3cv& d, uint32_t irq_handle) { d.vpicd.ForceDefaultBehavior(irq_handle); }

void VpicdCopyMaskOf(Vqfm3cv& d, uint32_t irq_handle, uint32_t vm) {
  // Only the virtual mask bit decides: a line physically masked now but open in vm is unmasked,
  // and one vm has masked is masked for the whole machine.
  if (VpicdGetCompleteStatus(d, irq_handle, vm) & kVpicdStatusMaskedInVm) {
    VpicdPhysicallyMask(d, irq_handle);
  } else {
    VpicdPhysicallyUnmask(d, irq_handle);
  }
}

// VDMAD runs the procedure at callback when a VM changes the channel's virtual state.
std::optional<uint32_t> VdmadVirtualizeChannel(Vqfm3cv& d, uint8_t channel, uint32_t callback) {
  return d.vdmad.VirtualizeChannel(channel, callback);
}
void VdmadDefaultHandler(Vqfm3cv& d, uint32_t dma_handle, uint32_t vm) { d.vdmad.DefaultHandler(dma_handle, vm); }
// The state comes back by value; edits to it reach VDMAD only through VdmadSetVirtState.
platform::DmaChannelState VdmadGetVirtState(Vqfm3cv& d, uint32_t dma_handle, uint32_t vm) {
  return d.vdmad.GetVirtState(dma_handle, vm);
}
void VdmadSetVirtState(Vqfm3cv& d, uint32_t dma_handle, uint32_t vm, const platform::DmaChannelState& state) {
  d.vdmad.SetVirtState(dma_handle, vm, state);
}
// The arbiter nests these per acquisition; the platform refuses an unbalanced enable.
void VdmadDisableTranslation(Vqfm3cv& d, uint32_t dma_handle, uint32_t vm) {
  d.vdmad.DisableTranslation(dma_handle, vm);
}
// Takes back one disable: after two for the same handle and vm, the first enable still leaves
// translation off.
void VdmadEnableTranslation(Vqfm3cv& d, uint32_t dma_handle, uint32_t vm) {
  d.vdmad.EnableTranslation(dma_handle, vm);
}

}  // namespace vqfm3cv
