// A VM's client register frame, kept in its control block; EBP holds its address in API calls.
// Ring-3 callers fill one to call a driver's API, so it stands apart from the VMM's services.
#pragma once
#include <cstdint>

namespace platform {

#pragma pack(push, 1)
struct ClientRegs {
  uint32_t eax, ebx, ecx, edx, esi, edi, ebp, esp, eip, eflags;
  uint16_t cs, ds, es, fs, gs, ss;
};
#pragma pack(pop)
static_assert(sizeof(ClientRegs) == 52);
inline constexpr uint32_t kClientFlagV86 = 0x00020000;  // client EFLAGS.VM: the VM runs in V86 mode

}  // namespace platform
