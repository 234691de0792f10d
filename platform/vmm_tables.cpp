// The VMM as the machine builds it: physical memory handed to the page allocator, the heap
// placed above the DMA limit.
#include "platform/vmm_tables.h"

#include <algorithm>
#include <stdexcept>

#include "platform/cpu.h"
#include "platform/memory.h"
#include "platform/page_runs.h"

namespace platform {

namespace {
constexpr uint32_t kPhysPages(uint32_t bytes) { return bytes >> kPageShift; }
}  // namespace

Vmm::Tables::Tables(uint32_t physical_pages)
    : phys_free_(std::make_unique<PageRuns>()), pristine_(physical_pages, true),
      linear_free_(std::make_unique<PageRuns>()),
      vm_slot_used_((kHeapBase - kVmMemoryBase) / kVmMemoryStride, false) {}

Vmm::Vmm(Memory& memory, Cpu& cpu, PortBus& bus, CodeTable& code)
    : memory_(memory), cpu_(cpu), bus_(bus), code_(code),
      tables_(std::make_unique<Tables>(kPhysPages(memory.physical_size()))) {
  // Page 0 (the real-mode vector table) and the BIOS area at 0xE0000-0xFFFFF are never handed
  // out; the window makes all of physical memory reachable by _MapPhysToLinear.
  const uint32_t total = kPhysPages(memory.physical_size());
  if (total > 1) tables_->phys_free_->Free(1, std::min<uint32_t>(total, 0xE0) - 1);
  if (total > 0x100) tables_->phys_free_->Free(0x100, total - 0x100);
  tables_->linear_free_->Free(kSystemPagesBase >> kPageShift,
                              (kPhysWindowBase - kSystemPagesBase) >> kPageShift);
  memory_.Map(kPhysWindowBase, 0, std::min(total, kPhysWindowPages));
  // The heap is one block of physical memory above the DMA limit.
  const uint32_t heap_pages = kHeapSize >> kPageShift;
  const uint32_t phys = AllocatePhysical(heap_pages, 1, 0, 0xFFFFFFFF, false);
  if (phys == kNoPage) throw std::logic_error("no memory for the heap");
  for (uint32_t i = 0; i < heap_pages; ++i) tables_->pristine_[phys + i] = false;
  memory_.Map(kHeapBase, phys << kPageShift, heap_pages);
  tables_->heap_free_[kHeapBase] = kHeapSize;
}

Vmm::~Vmm() = default;

}  // namespace platform
