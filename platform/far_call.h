// Far transfers into firmware and back. A firmware entry point holds the platform's host-call
// escape, the two bytes 0x0F 0x3F and the code address of the routine that stands for the
// firmware's own code; 32-bit routines in the code table are reached directly.
#pragma once
#include <cstdint>

namespace platform {

class Memory;
struct Platform;
struct Regs;

inline constexpr uint8_t kHostCallEscape0 = 0x0F;
inline constexpr uint8_t kHostCallEscape1 = 0x3F;
inline constexpr uint32_t kFirmwareEntryBytes = 6;
// Writes an entry at `physical` that runs the routine at `code_address`.
void PlaceFirmwareEntry(Memory& memory, uint32_t physical, uint32_t code_address);

// Far jump from 32-bit ring-0 code to selector:offset, with EBP the flat stack address. The
// target is 32-bit code in the code table or ROM code with the host-call escape. A selector that
// names nothing, or an offset past its limit, is a machine fault (MachineFault); a target that
// holds no code the simulation can run answers false, and nothing has run.
bool FarJump(Platform& plat, uint16_t selector, uint32_t offset, Regs& regs);
// The far return of 16-bit code: pops IP and CS from the stack at EBP and jumps there.
bool FarReturn16(Platform& plat, Regs& regs);

// A ring-0 far call to selector:offset with `regs` in and out, through FarJump. A call that
// lands on no code the simulation can run is a jump into nowhere: a MachineFault, as the code
// table's call of an address that holds no code is.
void CallFar32(Platform& plat, uint16_t selector, uint32_t offset, Regs& regs);

}  // namespace platform
