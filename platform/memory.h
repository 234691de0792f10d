// Physical memory and the 32-bit linear address space mapped onto it page by page.
// Linear and physical addresses are different numbers on purpose: DMA devices see physical
// memory, drivers see linear addresses, and code that mixes the two up reads the wrong bytes.
// Every accessor checks its range; an access outside mapped memory throws MemoryFault.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace platform {

inline constexpr uint32_t kPageSize = 4096;
inline constexpr uint32_t kPageShift = 12;

struct MemoryFault : std::runtime_error {
  explicit MemoryFault(const std::string& what) : std::runtime_error(what) {}
};

class Memory {
 public:
  // Physical memory in bytes (a multiple of the page size). Below 16 MB is what ISA DMA reaches.
  explicit Memory(uint32_t physical_bytes = 48u << 20);

  uint32_t physical_size() const { return phys_size_; }

  // Paging. A linear page maps to one physical page; mapping twice replaces the old entry.
  void Map(uint32_t linear, uint32_t physical, uint32_t pages);
  void Unmap(uint32_t linear, uint32_t pages);
  bool IsMapped(uint32_t linear) const;
  // Physical address of a mapped linear address; throws when unmapped.
  uint32_t ToPhysical(uint32_t linear) const;

  // Linear accessors.
  uint8_t Read8(uint32_t linear) const { return *Translate(linear, 1); }
  uint16_t Read16(uint32_t linear) const { return Load<uint16_t>(linear); }
  uint32_t Read32(uint32_t linear) const { return Load<uint32_t>(linear); }
  void Write8(uint32_t linear, uint8_t v) { *Translate(linear, 1) = v; }
  void Write16(uint32_t linear, uint16_t v) { Store(linear, v); }
  void Write32(uint32_t linear, uint32_t v) { Store(linear, v); }
  void Fill(uint32_t linear, uint8_t value, uint32_t len);
  void ReadBytes(uint32_t linear, void* out, uint32_t len) const;
  void WriteBytes(uint32_t linear, const void* in, uint32_t len);

  // A host view of [linear, linear + len), checked once. The range must be mapped onto
  // physically contiguous pages (every block the allocator hands out is).
  std::span<uint8_t> Span(uint32_t linear, uint32_t len) {
    if (const uint32_t page = WithinMappedPage(linear, len); page != kUnmapped)
      return {phys_.get() + (uint64_t(page) << kPageShift) + (linear & (kPageSize - 1)), len};
    return SpanAcrossPages(linear, len);
  }
  std::span<const uint8_t> Span(uint32_t linear, uint32_t len) const {
    return const_cast<Memory*>(this)->Span(linear, len);
  }

  // A packed fixed-layout record at a linear address.
  template <class T>
  T& View(uint32_t linear) {
    static_assert(alignof(T) == 1, "records in simulated memory must be packed");
    static_assert(std::is_trivially_copyable_v<T>);
    return *reinterpret_cast<T*>(Span(linear, sizeof(T)).data());
  }

  // Physical accessors (DMA devices, BIOS area).
  uint8_t ReadPhys8(uint32_t physical) const { return PhysSpan(physical, 1)[0]; }
  void WritePhys8(uint32_t physical, uint8_t v) { PhysSpan(physical, 1)[0] = v; }
  std::span<uint8_t> PhysSpan(uint32_t physical, uint32_t len);
  std::span<const uint8_t> PhysSpan(uint32_t physical, uint32_t len) const;

 private:
  static constexpr uint32_t kUnmapped = 0xFFFFFFFFu;
  using Table = std::unique_ptr<uint32_t[]>;  // 1024 physical page numbers

  uint8_t* Translate(uint32_t linear, uint32_t len);
  const uint8_t* Translate(uint32_t linear, uint32_t len) const;
  uint32_t PageOf(uint32_t linear) const;  // physical page number or kUnmapped
  // The physical page of a non-empty range inside one mapped page, else kUnmapped: most views
  // are of a few bytes, and this test is all they need.
  uint32_t WithinMappedPage(uint32_t linear, uint32_t len) const {
    if (len == 0 || (linear & (kPageSize - 1)) + uint64_t(len) > kPageSize) return kUnmapped;
    const Table& t = dir_[linear >> 22];
    return t ? t[(linear >> kPageShift) & 1023] : kUnmapped;
  }
  std::span<uint8_t> SpanAcrossPages(uint32_t linear, uint32_t len);

  template <class T>
  T Load(uint32_t linear) const {
    T v;
    ReadBytes(linear, &v, sizeof v);  // little-endian host
    return v;
  }
  template <class T>
  void Store(uint32_t linear, T v) {
    WriteBytes(linear, &v, sizeof v);
  }

  // Anonymous pages from the host, zero until first touched: a machine boots without clearing
  // (or, under a sanitizer, poisoning) all of its memory up front.
  struct ReleasePages {
    size_t bytes;
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t[], ReleasePages> phys_;
  uint32_t phys_size_;
  Table dir_[1024];
};

}  // namespace platform
