/*
 * Allocates fixed pages, edits the ports in trap tables and busy-waits. Offset tables get the base
 * added, are handed to the platform and get it subtracted again, so they hold absolute ports only
 * within those calls.
 */
#include "vqfm3cv/core/helpers.h"

#include "platform/cpu.h"
#include "platform/memory.h"
#include "platform/system_time.h"
#include "platform/vmm.h"
#include "vqfm3cv/core/driver.h"

namespace vqfm3cv {

std::optional<PageBlock> AllocDmaBuffer(Vqfm3cv& d, uint32_t kilobytes) {
  if (kilobytes > 64) kilobytes = 64;
  // 20 KB tries 5 pages, then 2, then 1. A request for 0 KB skips the loop and returns nullopt.
  for (uint32_t pages = (kilobytes + 3) / 4; pages != 0; pages /= 2) {
    // The block is aligned to the smallest power of two of pages, at least 2, that holds it, so
    // it never crosses a DMA page.
    uint32_t k = 0;
    // For 5 pages v shrinks from 4 to 2 to 1, so k is 2 and the mask 7: alignment to 8 pages.
    if (pages > 1)
      for (uint32_t v = pages - 1; v >>= 1;) ++k;
    const uint32_t mask = (2u << k) - 1;
    // The highest page number allowed, 0xFFF, keeps the block below 16 MB, within 24-bit DMA
    // addresses.
    const auto a = d.vmm.PageAllocate(pages, platform::kPgSys, 0, mask, 0, 0xFFF,
                                      platform::kPageZeroInit | platform::kPageUseAlign |
                                          platform::kPageContig | platform::kPageFixed);
    if (a.handle) return PageBlock{a.handle, a.linear, a.physical, pages * platform::kPageSize};
  }
  return std::nullopt;
}

std::optional<PageBlock> AllocFixedPages(Vqfm3cv& d, uint32_t pages) {
  const auto a = d.vmm.PageAllocate(pages, platform::kPgSys, 0, 0, 0, 0, platform::kPageFixed);
  if (!a.handle) return std::nullopt;
  return PageBlock{a.handle, a.linear, 0, pages * platform::kPageSize};
}

bool FreeFixedPages(Vqfm3cv& d, uint32_t handle) {
  if (handle == 0) return false;
  return d.vmm.PageFree(handle, 0);
}

void RebaseTrapTable(Vqfm3cv& d, const TrapTable& t, int32_t delta) {
  for (uint16_t i = 0; i < t.count; ++i) {
    const uint32_t field = t.address + 2 + 6u * i;
    // The sum wraps at 16 bits, so adding a base and subtracting it later restores the offset
    // exactly.
    d.mem.Write16(field, uint16_t(d.mem.Read16(field) + delta));
  }
}

void SetTrapTablePorts(Vqfm3cv& d, const TrapTable& t, uint16_t base) {
  for (uint16_t i = 0; i < t.count; ++i) d.mem.Write16(t.address + 2 + 6u * i, uint16_t(base + i));
}

void UntrapIoTable(Vqfm3cv& d, const TrapTable& t) {
  // The handlers themselves stay installed; UndoTraps removes those separately.
  for (uint16_t i = 0; i < t.count; ++i) d.vmm.DisableGlobalTrapping(d.mem.Read16(t.address + 2 + 6u * i));
}

bool InstallOffsetTable(Vqfm3cv& d, const TrapTable& t, uint16_t base, uint32_t& trap_mark) {
  RebaseTrapTable(d, t, base);
  const bool ok = d.vmm.InstallMultIoHandlers(t.address);
  // The first entry's absolute port in the low word, its handler's low word in the high word.
  trap_mark = d.mem.Read32(t.address + 2);
  RebaseTrapTable(d, t, -int32_t(base));
  return ok;
}

void RemoveOffsetTable(Vqfm3cv& d, const TrapTable& t, uint16_t base) {
  RebaseTrapTable(d, t, base);
  UntrapIoTable(d, t);
  RebaseTrapTable(d, t, -int32_t(base));
}

void DelayMs(Vqfm3cv& d, uint32_t ms) {
  platform::FlagsKept flags(d.cpu);
  // The system time advances through timer interrupts, so the loop could not end with them
  // disabled.
  d.cpu.Sti();
  const uint32_t start = d.time.GetSystemTime();
  // The unsigned difference survives a wrap of the clock: from 0xFFFFFFF0 to 0x10 counts as 32 ms.
  while (d.time.GetSystemTime() - start < ms) {
  }
}

}  // namespace vqfm3cv
