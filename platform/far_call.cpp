/*
 * Carries control between simulated 32-bit code and firmware through selector:offset addresses.
 * The jump resolves the selector to a linear target, then runs either a code table routine found
 * there or the one named by an escape entry in memory. The 16-bit return and the 32-bit call both
 * go through it and differ in how they treat a target without code.
 */
#include "platform/far_call.h"

#include <cstdio>
#include <string>

#include "platform/code_table.h"
#include "platform/machine_fault.h"
#include "platform/byte_order.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/regs.h"
#include "platform/vmm.h"

namespace platform {

void PlaceFirmwareEntry(Memory& memory, uint32_t physical, uint32_t code_address) {
  auto bytes = memory.PhysSpan(physical, kFirmwareEntryBytes);
  bytes[0] = kHostCallEscape0;
  bytes[1] = kHostCallEscape1;
  StoreLe32(&bytes[2], code_address);
}

bool FarJump(Platform& plat, uint16_t selector, uint32_t offset, Regs& regs) {
  const auto segment = plat.vmm.GdtSegment(selector);
  // The limit is the last valid offset, so an offset equal to it passes.
  if (!segment || offset > segment->limit)
    throw MachineFault("far jump through selector " + std::to_string(selector) + " faults");
  const uint32_t target = segment->base + offset;
  if (plat.code.Contains(target)) {
    plat.code.Call(target, regs);
    return true;
  }
  uint8_t entry[kFirmwareEntryBytes];
  // Six bytes can straddle two pages: an entry at offset 0xFFD of a page ends at offset 2 of the
  // next. Testing both ends turns an unmapped page into false rather than a MemoryFault.
  if (!plat.memory.IsMapped(target) || !plat.memory.IsMapped(target + kFirmwareEntryBytes - 1)) return false;
  plat.memory.ReadBytes(target, entry, sizeof entry);
  if (entry[0] != kHostCallEscape0 || entry[1] != kHostCallEscape1) return false;
  plat.code.Call(LoadLe32(entry + 2), regs);
  return true;
}

bool FarReturn16(Platform& plat, Regs& regs) {
  const uint16_t ip = plat.memory.Read16(regs.ebp);
  const uint16_t cs = plat.memory.Read16(regs.ebp + 2);
  // Popped before the jump, so the routine sees EBP past the return address; it stays moved when
  // the jump answers false.
  regs.ebp += 4;
  return FarJump(plat, cs, ip, regs);
}

void CallFar32(Platform& plat, uint16_t selector, uint32_t offset, Regs& regs) {
  if (!FarJump(plat, selector, offset, regs)) {
    char b[80];
    std::snprintf(b, sizeof b, "far call to %04X:%08X lands on no code", selector, offset);
    throw MachineFault(b);
  }
}

}  // namespace platform
