#include "vqfm3cv/core/api.h"

#include "platform/memory.h"
#include "platform/regs.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/entry_points.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/core/instance_list.h"

namespace vqfm3cv {

void ApiEntry(Vqfm3cv& d, platform::Regs& regs) {
  auto& client = d.mem.View<platform::ClientRegs>(regs.ebp);
  const uint32_t function = Lo16(client.edx);
  bool ok = false;
  if (function < d.entry.api.size()) {
    ApiCall call{d, regs.ebx, client};
    ok = d.entry.api[function](call);
  }
  // The dispatcher writes only the carry of the client flags.
  client.eflags = ok ? (client.eflags & ~platform::kFlagCarry) : (client.eflags | platform::kFlagCarry);
}

uint32_t KeyedInstance(ApiCall& call, uint8_t min_generation) {
  const uint32_t instance = FindInstance(call.d, call.client.ecx, kRowInstanceKey);
  if (!instance || call.d.Instance(instance).ChipGeneration < min_generation) return 0;
  return instance;
}

}  // namespace vqfm3cv
