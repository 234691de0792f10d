#include "vqfm3cv/core/api.h"

#include "vqfm3cv/core/driver.h"

namespace vqfm3cv {

// The API functions come with the resource arbitration; until then every call is refused with
// the client's carry set and no register changed.
void ApiEntry(Vqfm3cv& d, platform::Regs& regs) {
  d.mem.View<platform::ClientRegs>(regs.ebp).eflags |= platform::kFlagCarry;
}

}  // namespace vqfm3cv
