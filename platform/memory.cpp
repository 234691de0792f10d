/*
 * Backs simulated physical memory with one host mapping and translates linear addresses through a
 * two-level page table. Copies and fills go page by page, so their pages may lie anywhere in
 * physical memory; a host view needs physically consecutive pages because it is a single pointer
 * and length. Physical access skips the page table and is checked against the memory size alone.
 */
#include "platform/memory.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include <sys/mman.h>

namespace platform {

namespace {
std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}
}  // namespace

namespace {
uint8_t* MapZeroed(size_t bytes) {
  if (bytes == 0) return nullptr;
  // Anonymous mappings read as zero, so nothing has to be cleared here; MAP_NORESERVE asks the
  // host not to set swap space aside for the whole size.
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return static_cast<uint8_t*>(p);
}
}  // namespace

void Memory::ReleasePages::operator()(uint8_t* p) const {
  if (p) munmap(p, bytes);
}

// The size is rounded down to whole pages: 10000 bytes become 8192.
Memory::Memory(uint32_t physical_bytes)
    : phys_(MapZeroed(physical_bytes & ~(kPageSize - 1)), ReleasePages{physical_bytes & ~(kPageSize - 1)}),
      phys_size_(physical_bytes & ~(kPageSize - 1)) {}

void Memory::Map(uint32_t linear, uint32_t physical, uint32_t pages) {
  // One test covers both addresses, since a low bit set in either survives the OR.
  if ((linear | physical) & (kPageSize - 1)) throw MemoryFault("unaligned mapping");
  // The linear space has 2^20 pages: one page at 0xFFFFF000 still fits, two do not.
  if ((uint64_t(linear) >> kPageShift) + pages > (1ull << 20)) throw MemoryFault("mapping wraps at " + Hex(linear));
  for (uint32_t i = 0; i < pages; ++i) {
    const uint32_t lin_page = (linear >> kPageShift) + i;
    const uint32_t phys_page = (physical >> kPageShift) + i;
    if (uint64_t(phys_page + 1) * kPageSize > phys_size_)
      throw MemoryFault("mapping beyond physical memory at " + Hex(physical));
    // The top ten bits of the page number pick the table and the low ten the entry. Linear
    // 0xC0001000 is page 0xC0001, so table 768, entry 1.
    Table& t = dir_[lin_page >> 10];
    if (!t) {
      t = std::make_unique<uint32_t[]>(1024);
      // Zero is a real physical page, so a new table must be filled with the unmapped mark.
      for (int j = 0; j < 1024; ++j) t[j] = kUnmapped;
    }
    t[lin_page & 1023] = phys_page;
  }
}

void Memory::Unmap(uint32_t linear, uint32_t pages) {
  // Cut at the end of the linear space, where Map throws instead: five pages from 0xFFFFF000
  // become one.
  pages = uint32_t(std::min<uint64_t>(pages, (1ull << 20) - (linear >> kPageShift)));
  for (uint32_t i = 0; i < pages; ++i) {
    const uint32_t lin_page = (linear >> kPageShift) + i;
    if (Table& t = dir_[lin_page >> 10]) t[lin_page & 1023] = kUnmapped;
  }
}

uint32_t Memory::PageOf(uint32_t linear) const {
  const uint32_t lin_page = linear >> kPageShift;
  const Table& t = dir_[lin_page >> 10];
  return t ? t[lin_page & 1023] : kUnmapped;
}

bool Memory::IsMapped(uint32_t linear) const { return PageOf(linear) != kUnmapped; }

uint32_t Memory::ToPhysical(uint32_t linear) const {
  const uint32_t page = PageOf(linear);
  if (page == kUnmapped) throw MemoryFault("page fault at linear " + Hex(linear));
  // With linear page 1 on physical page 5, 0x1234 becomes 0x5234.
  return (page << kPageShift) | (linear & (kPageSize - 1));
}

const uint8_t* Memory::Translate(uint32_t linear, uint32_t len) const {
  return const_cast<Memory*>(this)->Translate(linear, len);
}

uint8_t* Memory::Translate(uint32_t linear, uint32_t len) {
  // An empty range is checked as one byte, which also keeps len - 1 below from wrapping.
  if (len == 0) len = 1;
  if (uint64_t(linear) + len > 0x100000000ull) throw MemoryFault("range wraps at " + Hex(linear));
  const uint32_t first = PageOf(linear);
  if (first == kUnmapped) throw MemoryFault("page fault at linear " + Hex(linear));
  // Every later page of the range must follow physically.
  const uint32_t last_lin_page = (linear + len - 1) >> kPageShift;
  // For four bytes at 0x1FFE the range touches linear pages 1 and 2; if page 1 lies on physical
  // page 7, page 2 must lie on 8.
  for (uint32_t p = (linear >> kPageShift) + 1, want = first + 1; p <= last_lin_page; ++p, ++want) {
    if (PageOf(p << kPageShift) != want)
      throw MemoryFault("range not physically contiguous at linear " + Hex(p << kPageShift));
  }
  return phys_.get() + (uint64_t(first) << kPageShift) + (linear & (kPageSize - 1));
}

void Memory::ReadBytes(uint32_t linear, void* out, uint32_t len) const {
  // Byte copies may cross non-contiguous pages: go page by page.
  auto* dst = static_cast<uint8_t*>(out);
  while (len) {
    // Four bytes at 0x1FFE are copied as two and two; each chunk ends at a page boundary at the
    // latest, so the contiguity check has no second page to refuse.
    const uint32_t chunk = std::min(len, kPageSize - (linear & (kPageSize - 1)));
    std::memcpy(dst, Translate(linear, chunk), chunk);
    dst += chunk;
    linear += chunk;
    len -= chunk;
  }
}

void Memory::WriteBytes(uint32_t linear, const void* in, uint32_t len) {
  auto* src = static_cast<const uint8_t*>(in);
  while (len) {
    const uint32_t chunk = std::min(len, kPageSize - (linear & (kPageSize - 1)));
    // Each page is translated only when reached, so a fault on a later page leaves the earlier
    // ones written.
    std::memcpy(Translate(linear, chunk), src, chunk);
    src += chunk;
    linear += chunk;
    len -= chunk;
  }
}

void Memory::Fill(uint32_t linear, uint8_t value, uint32_t len) {
  while (len) {
    const uint32_t chunk = std::min(len, kPageSize - (linear & (kPageSize - 1)));
    std::memset(Translate(linear, chunk), value, chunk);
    linear += chunk;
    len -= chunk;
  }
}

std::span<uint8_t> Memory::SpanAcrossPages(uint32_t linear, uint32_t len) {
  // Answered before any translation, so an empty view of an unmapped address does not throw.
  if (len == 0) return {};
  return {Translate(linear, len), len};
}

std::span<uint8_t> Memory::PhysSpan(uint32_t physical, uint32_t len) {
  // Summed in 64 bits, so an address near 4 GB cannot wrap round and pass.
  if (uint64_t(physical) + len > phys_size_)
    throw MemoryFault("physical access beyond memory at " + Hex(physical));
  return {phys_.get() + physical, len};
}

std::span<const uint8_t> Memory::PhysSpan(uint32_t physical, uint32_t len) const {
  return const_cast<Memory*>(this)->PhysSpan(physical, len);
}

}  // namespace platform
