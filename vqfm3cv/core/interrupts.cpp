#include "vqfm3cv/core/interrupts.h"

#include "vqfm3cv/core/driver.h"

namespace vqfm3cv {

void RegisterInterruptCode(Vqfm3cv&) {}

}  // namespace vqfm3cv
