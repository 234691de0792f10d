// Register frames: what a control procedure, service, trap handler or callback gets and gives back.
// The platform passes and returns values in registers, failure in the carry flag.
#pragma once
#include <cstdint>

namespace platform {

inline constexpr uint32_t kFlagCarry = 0x0001;
inline constexpr uint32_t kFlagZero = 0x0040;
inline constexpr uint32_t kFlagInterrupt = 0x0200;

struct Regs {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0, ebp = 0;
  uint32_t eflags = 0;

  bool carry() const { return eflags & kFlagCarry; }
  void set_carry(bool on) { eflags = on ? (eflags | kFlagCarry) : (eflags & ~kFlagCarry); }

  uint16_t ax() const { return uint16_t(eax); }
  uint16_t bx() const { return uint16_t(ebx); }
  uint16_t cx() const { return uint16_t(ecx); }
  uint16_t dx() const { return uint16_t(edx); }
  uint16_t si() const { return uint16_t(esi); }
  uint16_t di() const { return uint16_t(edi); }
  uint8_t al() const { return uint8_t(eax); }
  uint8_t ah() const { return uint8_t(eax >> 8); }
  uint8_t bl() const { return uint8_t(ebx); }
  uint8_t cl() const { return uint8_t(ecx); }
  uint8_t dl() const { return uint8_t(edx); }

  void set_ax(uint16_t v) { eax = (eax & 0xFFFF0000u) | v; }
  void set_bx(uint16_t v) { ebx = (ebx & 0xFFFF0000u) | v; }
  void set_cx(uint16_t v) { ecx = (ecx & 0xFFFF0000u) | v; }
  void set_dx(uint16_t v) { edx = (edx & 0xFFFF0000u) | v; }
  void set_al(uint8_t v) { eax = (eax & 0xFFFFFF00u) | v; }
  void set_ah(uint8_t v) { eax = (eax & 0xFFFF00FFu) | (uint32_t(v) << 8); }
};

}  // namespace platform
