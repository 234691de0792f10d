// _PageAllocate and _PageFree over physical pages and the system pages' linear space, _MapPhysToLinear,
// and the heap: first fit over a fixed linear region, freed blocks merged with their neighbours.
#include "platform/vmm.h"

#include <algorithm>
#include <iterator>

#include "platform/cpu.h"
#include "platform/memory.h"
#include "platform/page_runs.h"
#include "platform/vmm_tables.h"

namespace platform {

// A page block joins a run of physical pages to a run of linear space taken from a separate pool,
// maps one onto the other and records both under a handle, through which PageFree returns them.
// The pristine flags follow physical pages from their first use, so that zero-filling can skip the
// untouched ones. Heap blocks move between a free and a used map, both keyed by address.
uint32_t Vmm::AllocatePhysical(uint32_t pages, uint32_t align_pages, uint32_t min_page,
                               uint32_t max_page, bool prefer_low) {
  // Unconstrained blocks come from the top so that memory below the DMA limit stays free.
  const auto first = prefer_low
                         ? tables_->phys_free_->TakeLow(pages, align_pages, min_page, max_page)
                         : tables_->phys_free_->TakeHigh(pages, align_pages, min_page, max_page);
  return first ? *first : kNoPage;
}

void Vmm::FreePhysical(uint32_t first, uint32_t pages) { tables_->phys_free_->Free(first, pages); }

// The fill goes through the linear address, so the pages must be mapped before this is called.
void Vmm::ZeroFill(uint32_t linear, uint32_t physical_page, uint32_t pages) {
  // Pages never handed out are still as the allocator gave them: zeroed.
  for (uint32_t i = 0; i < pages; ++i) {
    if (tables_->pristine_[physical_page + i]) {
      tables_->pristine_[physical_page + i] = false;
    } else {
      memory_.Fill(linear + (i << kPageShift), 0, kPageSize);
    }
  }
}

uint32_t Vmm::AllocateLinear(uint32_t pages) {
  // A guard page behind every block makes an overrun fault instead of corrupting a neighbour.
  const auto first = tables_->linear_free_->TakeLow(pages + 1, 1, 0, 0xFFFFF);
  // For 3 pages, 4 are taken and only 3 get mapped; the block must go back as 4.
  return first ? *first << kPageShift : 0;
}

PageAllocation Vmm::PageAllocate(uint32_t pages, uint32_t type, uint32_t vm, uint32_t align_mask,
                                 uint32_t min_phys_page, uint32_t max_phys_page, uint32_t flags) {
  cpu_.DeliveryPoint();
  const PageRequest request{pages, type, vm, align_mask, min_phys_page, max_phys_page, flags};
  if (pages == 0 || (fail_page_allocate && fail_page_allocate(request))) return {};
  const bool aligned = flags & kPageUseAlign;
  const bool constrained = aligned || (flags & kPageContig);
  // align_mask is one less than the alignment in pages: a mask of 3 asks for 4. Without an
  // alignment or contiguity flag the caller's page limits are ignored.
  const uint32_t first = AllocatePhysical(pages, aligned ? align_mask + 1 : 1,
                                          constrained ? min_phys_page : 0,
                                          constrained ? max_phys_page : 0xFFFFFFFF, constrained);
  if (first == kNoPage) return {};
  const uint32_t linear = AllocateLinear(pages);
  if (linear == 0) {
    // No block has been recorded yet, so the physical pages are all there is to undo.
    FreePhysical(first, pages);
    return {};
  }
  PageBlock block{request, linear, first << kPageShift, pages};
  memory_.Map(block.linear, block.physical, pages);
  // Fresh pages hold whatever was there before unless zero-filling is asked for.
  if (flags & kPageZeroInit) {
    ZeroFill(block.linear, first, pages);
  } else {
    // The caller may write to these pages, so they lose their pristine mark even though nothing
    // was filled.
    for (uint32_t i = 0; i < pages; ++i) tables_->pristine_[first + i] = false;
  }
  const uint32_t handle = tables_->next_page_handle_++;
  tables_->page_blocks_[handle] = block;
  return {handle, block.linear, block.physical};
}

bool Vmm::PageFree(uint32_t handle, uint32_t /*flags*/) {
  cpu_.DeliveryPoint();
  auto it = tables_->page_blocks_.find(handle);
  if (it == tables_->page_blocks_.end()) return false;
  const PageBlock& b = it->second;
  memory_.Unmap(b.linear, b.pages);
  FreePhysical(b.physical >> kPageShift, b.pages);
  // The extra page is the guard page that AllocateLinear took.
  tables_->linear_free_->Free(b.linear >> kPageShift, b.pages + 1);
  // b refers into this entry, so it is erased last.
  tables_->page_blocks_.erase(it);
  return true;
}

std::optional<PageRequest> Vmm::PageBlockInfo(uint32_t handle) const {
  auto it = tables_->page_blocks_.find(handle);
  if (it == tables_->page_blocks_.end()) return std::nullopt;
  return it->second.request;
}

uint32_t Vmm::MapPhysToLinear(uint32_t physical, uint32_t bytes, uint32_t /*flags*/) {
  cpu_.DeliveryPoint();
  const uint64_t reach = std::min<uint64_t>(memory_.physical_size(), uint64_t(kPhysWindowPages) << kPageShift);
  // The sum is made in 64 bits so that it can't wrap: 0xFFFFFFF0 plus 0x20 is 0x100000010, beyond
  // reach, and not 0x10.
  if (uint64_t(physical) + bytes > reach) return 0xFFFFFFFF;
  return kPhysWindowBase + physical;
}


uint32_t Vmm::HeapAllocate(uint32_t bytes, uint32_t flags) {
  cpu_.DeliveryPoint();
  if (bytes == 0 || (fail_heap_allocate && fail_heap_allocate(bytes))) return 0;
  const uint32_t size = (bytes + 15) & ~15u;
  for (auto it = tables_->heap_free_.begin(); it != tables_->heap_free_.end(); ++it) {
    if (it->second < size) continue;
    const uint32_t address = it->first;
    const uint32_t rest = it->second - size;
    tables_->heap_free_.erase(it);
    // The block is cut from the front of the free one. A request for 20 bytes becomes 32, so a
    // free block of 64 at A leaves 32 free at A + 32. An exact fit leaves no entry.
    if (rest) tables_->heap_free_[address + size] = rest;
    tables_->heap_used_[address] = size;
    if (flags & kHeapZeroInit) memory_.Fill(address, 0, size);
    return address;
  }
  return 0;
}

bool Vmm::HeapFree(uint32_t address, uint32_t /*flags*/) {
  cpu_.DeliveryPoint();
  auto it = tables_->heap_used_.find(address);
  // An address inside a block, or one already freed, has no entry here.
  if (it == tables_->heap_used_.end()) return false;
  uint32_t start = address, size = it->second;
  tables_->heap_used_.erase(it);
  // Coalesce with both neighbours.
  auto next = tables_->heap_free_.lower_bound(start);
  if (next != tables_->heap_free_.end() && next->first == start + size) {
    size += next->second;
    // erase gives the entry after the merged one, so the entry before next is still the left
    // neighbour.
    next = tables_->heap_free_.erase(next);
  }
  if (next != tables_->heap_free_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == start) {
      start = prev->first;
      size += prev->second;
      tables_->heap_free_.erase(prev);
    }
  }
  // Freeing 16 bytes at A + 16 between free blocks of 16 at A and 32 at A + 32 leaves one entry of
  // 64 at A.
  tables_->heap_free_[start] = size;
  return true;
}

size_t Vmm::pages_in_use() const { return tables_->page_blocks_.size(); }

}  // namespace platform
