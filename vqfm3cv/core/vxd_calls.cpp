#include "vqfm3cv/core/vxd_calls.h"

#include "vqfm3cv/core/driver.h"

namespace vqfm3cv {

// No line or channel is virtualized before the codec function exists: a handle that names
// nothing reports no status and the mask and translation calls change nothing.
uint32_t VpicdGetCompleteStatus(Vqfm3cv&, uint32_t, uint32_t) { return 0; }
void VpicdPhysicallyMask(Vqfm3cv&, uint32_t) {}
void VpicdPhysicallyUnmask(Vqfm3cv&, uint32_t) {}
void VdmadDisableTranslation(Vqfm3cv&, uint32_t, uint32_t) {}
void VdmadEnableTranslation(Vqfm3cv&, uint32_t, uint32_t) {}

}  // namespace vqfm3cv
