/*
 * Turns a routine's place in an append-only list into a 32-bit address and back again, so an
 * address stays valid once given out.
 */
#include "platform/code_table.h"

#include <cstdio>
#include "platform/machine_fault.h"

namespace platform {

uint32_t CodeTable::Register(std::string name, CodeFn fn) {
  entries_.push_back({std::move(name), std::move(fn)});
  // The third routine registered gets 0xC0001000 + 2 * 16 = 0xC0001020.
  return kBase + uint32_t(entries_.size() - 1) * kStride;
}

bool CodeTable::Contains(uint32_t address) const {
  // The base test comes first because the unsigned subtraction would wrap for a lower address.
  return address >= kBase && (address - kBase) % kStride == 0 &&
         (address - kBase) / kStride < entries_.size();
}

const std::string& CodeTable::NameOf(uint32_t address) const {
  static const std::string kNone = "?";
  return Contains(address) ? entries_[(address - kBase) / kStride].name : kNone;
}

void CodeTable::Call(uint32_t address, Regs& regs) const {
  if (!Contains(address)) {
    char b[48];
    std::snprintf(b, sizeof b, "call to non-code address %08X", address);
    throw MachineFault(b);
  }
  entries_[(address - kBase) / kStride].fn(regs);
}

}  // namespace platform
