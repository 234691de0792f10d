// Page allocation (DMA buffers the 8237 can reach, plain fixed pages), the port-trap tables
// through which the driver installs and removes its I/O trap handlers, and the busy wait.
#pragma once
#include <cstdint>
#include <optional>

namespace vqfm3cv {

class Vqfm3cv;
struct TrapTable;

struct PageBlock {
  uint32_t handle;
  uint32_t linear;
  uint32_t physical;  // AllocDmaBuffer only
  uint32_t size;      // bytes, possibly less than asked for a DMA buffer
};

// Size in KB, above 64 taken as 64; retried at half the pages until one page has failed.
std::optional<PageBlock> AllocDmaBuffer(Vqfm3cv& d, uint32_t kilobytes);
std::optional<PageBlock> AllocFixedPages(Vqfm3cv& d, uint32_t pages);
bool FreeFixedPages(Vqfm3cv& d, uint32_t handle);

// Port fields of a table: add `delta` to each (offset tables, absolute tables at installation).
void RebaseTrapTable(Vqfm3cv& d, const TrapTable& t, int32_t delta);
// Writes base + i into entry i.
void SetTrapTablePorts(Vqfm3cv& d, const TrapTable& t, uint16_t base);
// Disable_Global_Trapping for the port of each entry, in table order; ports are absolute.
void UntrapIoTable(Vqfm3cv& d, const TrapTable& t);

// Offset tables (FM, MPU-401, codec, SB): installed and removed at a base, holding offsets again
// afterwards. Installation returns the platform's answer and stores the trap mark.
bool InstallOffsetTable(Vqfm3cv& d, const TrapTable& t, uint16_t base, uint32_t& trap_mark);
void RemoveOffsetTable(Vqfm3cv& d, const TrapTable& t, uint16_t base);

// Busy-waits on the system time with interrupts enabled, also when the caller had them disabled.
void DelayMs(Vqfm3cv& d, uint32_t ms);

}  // namespace vqfm3cv
