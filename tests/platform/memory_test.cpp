// Memory, page and heap allocation as the drivers rely on them.
#include <gtest/gtest.h>

#include "platform/byte_order.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/vmm.h"

namespace {

using namespace platform;

TEST(Memory, LinearAndPhysicalAreDifferentNumbers) {
  Memory m(1u << 20);
  m.Map(0xC0100000, 0x3000, 2);
  m.Write32(0xC0100FFE, 0x11223344);  // straddles the two pages
  EXPECT_EQ(m.ToPhysical(0xC0100FFE), 0x3FFEu);
  EXPECT_EQ(m.ReadPhys8(0x3FFE), 0x44);
  EXPECT_EQ(m.ReadPhys8(0x4001), 0x11);
  EXPECT_EQ(m.Read16(0xC0100FFF), 0x2233);
  EXPECT_THROW(m.Read8(0x3FFE), MemoryFault);  // a physical address used as linear
}

TEST(Memory, SpanChecksTheWholeRangeOnce) {
  Memory m(1u << 20);
  m.Map(0x10000, 0x8000, 1);
  m.Map(0x11000, 0x2000, 1);  // next linear page is not the next physical page
  EXPECT_EQ(m.Span(0x10000, 4096).size(), 4096u);
  EXPECT_THROW(m.Span(0x10FFF, 2), MemoryFault);
  EXPECT_THROW(m.Span(0x11000, 4097), MemoryFault);  // runs into an unmapped page
  // Byte copies go page by page and do not need contiguity.
  m.Write16(0x10FFF, 0xBEEF);
  EXPECT_EQ(m.Read16(0x10FFF), 0xBEEF);
}

TEST(Memory, PackedViewAndLittleEndian) {
#pragma pack(push, 1)
  struct Rec {
    uint8_t a;
    uint32_t b;  // odd offset
  };
#pragma pack(pop)
  Memory m(1u << 20);
  m.Map(0x20000, 0x1000, 1);
  m.View<Rec>(0x20010).b = 0xA1B2C3D4;
  EXPECT_EQ(m.Read8(0x20011), 0xD4);
  EXPECT_EQ(LoadLe32(m.Span(0x20011, 4).data()), 0xA1B2C3D4u);
}

struct PageCase {
  uint32_t pages, align_mask;
};
class PageAlignment : public testing::TestWithParam<PageCase> {};

TEST_P(PageAlignment, ContiguousBelowTheDmaLimitAndAligned) {
  Platform plat;
  // Take a page first so that an allocator ignoring the mask would come out misaligned.
  ASSERT_NE(plat.vmm.PageAllocate(1, kPgSys, 0, 0, 0, 0xFFF, kPageFixed | kPageContig | kPageUseAlign).handle, 0u);
  const auto [pages, mask] = GetParam();
  auto a = plat.vmm.PageAllocate(pages, kPgSys, 0, mask, 0, 0xFFF, 0x0F);
  ASSERT_NE(a.handle, 0u);
  EXPECT_EQ((a.physical >> kPageShift) & mask, 0u);
  EXPECT_LT(a.physical + pages * kPageSize, kDmaLimit + 1);
  EXPECT_NE(a.linear, a.physical);
  for (uint32_t i = 0; i < pages; ++i)
    EXPECT_EQ(plat.memory.ToPhysical(a.linear + i * kPageSize), a.physical + i * kPageSize);
  // Zero-filled even when the physical pages were used before.
  EXPECT_EQ(plat.memory.Read32(a.linear + pages * kPageSize - 4), 0u);
}

INSTANTIATE_TEST_SUITE_P(Masks, PageAlignment,
                         testing::Values(PageCase{16, 15}, PageCase{8, 7}, PageCase{2, 1}, PageCase{1, 1},
                                         PageCase{3, 3}));

TEST(Pages, FreeUnmapsAndReturnsThePhysicalPages) {
  Platform plat;
  auto a = plat.vmm.PageAllocate(2, kPgSys, 0, 0, 0, 0xFFFFF, kPageFixed);
  ASSERT_NE(a.handle, 0u);
  plat.memory.Write8(a.linear, 1);
  EXPECT_TRUE(plat.vmm.PageFree(a.handle, 0));
  EXPECT_FALSE(plat.memory.IsMapped(a.linear));
  EXPECT_FALSE(plat.vmm.PageFree(a.handle, 0));
  EXPECT_FALSE(plat.vmm.PageFree(0, 0));
  EXPECT_EQ(plat.vmm.pages_in_use(), 0u);
}

TEST(Pages, FailureInjectionByRequest) {
  Platform plat;
  // Fail every request above four pages: a caller that halves its request gets four.
  plat.vmm.fail_page_allocate = [](const PageRequest& r) { return r.pages > 4; };
  EXPECT_EQ(plat.vmm.PageAllocate(16, kPgSys, 0, 15, 0, 0xFFF, 0x0F).handle, 0u);
  auto a = plat.vmm.PageAllocate(4, kPgSys, 0, 3, 0, 0xFFF, 0x0F);
  ASSERT_NE(a.handle, 0u);
  EXPECT_EQ(plat.vmm.PageBlockInfo(a.handle)->align_mask, 3u);
}

TEST(Pages, MapPhysToLinearReachesTheBiosArea) {
  Platform plat;
  plat.memory.PhysSpan(0xF0000, 4)[0] = '$';
  const uint32_t lin = plat.vmm.MapPhysToLinear(0xE0000, 0x20000, 0);
  EXPECT_EQ(plat.memory.Read8(lin + 0x10000), '$');
  EXPECT_EQ(plat.vmm.MapPhysToLinear(plat.memory.physical_size() - 4, 8, 0), 0xFFFFFFFFu);
}

TEST(Heap, ZeroInitReuseAndFailure) {
  Platform plat;
  const uint32_t a = plat.vmm.HeapAllocate(0x475, 0);
  ASSERT_NE(a, 0u);
  plat.memory.Fill(a, 0xCC, 0x475);
  ASSERT_TRUE(plat.vmm.HeapFree(a, 0));
  const uint32_t b = plat.vmm.HeapAllocate(0x475, kHeapZeroInit);
  EXPECT_EQ(b, a);  // first fit reuses the freed block
  EXPECT_EQ(plat.memory.Read8(b + 0x474), 0);
  EXPECT_FALSE(plat.vmm.HeapFree(b + 1, 0));
  plat.vmm.fail_heap_allocate = [](uint32_t) { return true; };
  EXPECT_EQ(plat.vmm.HeapAllocate(16, 0), 0u);
}

TEST(Pages, ZeroInitClearsPagesThatWereUsedBefore) {
  Platform plat;
  auto a = plat.vmm.PageAllocate(3, kPgSys, 0, 0, 0, 0, kPageFixed | kPageZeroInit);
  ASSERT_NE(a.handle, 0u);
  EXPECT_EQ(plat.memory.Read8(a.linear + 2 * kPageSize + 7), 0);
  plat.memory.Fill(a.linear, 0xA5, 3 * kPageSize);
  ASSERT_TRUE(plat.vmm.PageFree(a.handle, 0));
  auto b = plat.vmm.PageAllocate(3, kPgSys, 0, 0, 0, 0, kPageFixed | kPageZeroInit);
  ASSERT_EQ(b.physical, a.physical);
  for (uint32_t at = 0; at < 3 * kPageSize; at += 511) ASSERT_EQ(plat.memory.Read8(b.linear + at), 0) << at;
}

// A driver that opens and closes a device on every sound allocates and frees the same blocks
// over and over: the linear space is reused, stays among the system pages, and when it is all
// taken an allocation fails with handle 0 instead of wrapping onto other memory.
TEST(Pages, LinearSpaceIsReusedAndRunsOutWithHandleZero) {
  Platform plat(640u << 20);
  const uint32_t vm = plat.vmm.CreateVmRecord(true);
  const uint32_t heap = plat.vmm.HeapAllocate(64, 0);
  plat.memory.Write32(plat.vmm.V86Base(vm) + 0x400, 0x5A5A5A5A);
  plat.memory.Write32(heap, 0xC3C3C3C3);
  auto in_system_pages = [](uint32_t linear, uint32_t pages) {
    return linear >= kSystemPagesBase && uint64_t(linear) + uint64_t(pages) * kPageSize <= kPhysWindowBase;
  };
  uint32_t first_linear = 0;
  for (int cycle = 0; cycle < 1000; ++cycle) {
    auto a = plat.vmm.PageAllocate(1200, kPgSys, 0, 0, 0, 0, kPageFixed);
    ASSERT_NE(a.handle, 0u) << cycle;
    if (cycle == 0) first_linear = a.linear;
    ASSERT_EQ(a.linear, first_linear) << cycle;
    ASSERT_TRUE(plat.vmm.PageFree(a.handle, 0));
  }
  std::vector<PageAllocation> taken;
  for (;;) {
    auto a = plat.vmm.PageAllocate(4096, kPgSys, 0, 0, 0, 0, kPageFixed);
    if (a.handle == 0) break;
    ASSERT_TRUE(in_system_pages(a.linear, 4096)) << std::hex << a.linear;
    taken.push_back(a);
    ASSERT_LT(taken.size(), 40u) << "the system pages' linear space never ran out";
  }
  EXPECT_GT(taken.size(), 20u);
  EXPECT_EQ(plat.memory.Read32(plat.vmm.V86Base(vm) + 0x400), 0x5A5A5A5Au);
  EXPECT_EQ(plat.memory.Read32(heap), 0xC3C3C3C3u);
  // Space freed anywhere is found again.
  ASSERT_TRUE(plat.vmm.PageFree(taken[3].handle, 0));
  EXPECT_EQ(plat.vmm.PageAllocate(4096, kPgSys, 0, 0, 0, 0, kPageFixed).linear, taken[3].linear);
}

}  // namespace
