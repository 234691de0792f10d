// Virtual machines: their records, control blocks and V86 megabytes, device areas in the control
// blocks, LDT and GDT selectors, and Map_Flat of a client segment:offset.
#include "platform/vmm.h"

#include <algorithm>
#include <iterator>

#include "platform/client_regs.h"
#include "platform/cpu.h"
#include "platform/memory.h"
#include "platform/regs.h"
#include "platform/vmm_tables.h"

namespace platform {

// A VM's handle is the linear address of its control block, which is a heap block and also the key
// of its record. Creation takes a slot of linear space, the control block and the V86 megabyte,
// and DestroyVmRecord gives all three back. The client registers live inside the control block,
// and their V86 flag decides whether a client segment is resolved by arithmetic or through a
// selector table. Device areas are offsets that hold in every control block.
uint32_t Vmm::CreateVmRecord(bool system) {
  cpu_.DeliveryPoint();
  // Each VM has a slot of linear space of its own between the VM area and the heap; an ended
  // VM's slot is taken again, and when none is free no VM can be made.
  const auto slot = std::find(tables_->vm_slot_used_.begin(), tables_->vm_slot_used_.end(), false);
  if (slot == tables_->vm_slot_used_.end()) return 0;
  const uint32_t cb = HeapAllocate(kCbSize, kHeapZeroInit);
  if (!cb) return 0;
  // The V86 megabyte: one physically contiguous block, so Map_Flat ranges are spannable.
  const uint32_t pages = kV86Size >> kPageShift;
  const uint32_t first = AllocatePhysical(pages, 1, 0, 0xFFFFFFFF, false);
  if (first == kNoPage) {
    // The slot isn't marked as used yet, so only the control block has to be undone.
    HeapFree(cb, 0);
    return 0;
  }
  *slot = true;
  const uint32_t slot_index = uint32_t(slot - tables_->vm_slot_used_.begin());
  const uint32_t id = tables_->next_vm_id_++;
  VmRecord vm{id, system, kVmMemoryBase + slot_index * kVmMemoryStride, {}, {}, 0x0F};
  // The page handle is 0 because these pages have no page-block entry; DestroyVmRecord frees them
  // with FreePhysical.
  vm.v86_pages = {0, vm.v86_linear, first << kPageShift};
  memory_.Map(vm.v86_linear, first << kPageShift, pages);
  ZeroFill(vm.v86_linear, first, pages);
  memory_.Write32(cb + kCbHighLinear, vm.v86_linear);
  memory_.Write32(cb + kCbClientPointer, cb + kCbClientFrame);
  memory_.Write32(cb + kCbVmId, id);
  ClientRegs& client = memory_.View<ClientRegs>(cb + kCbClientFrame);
  client.eflags = kFlagInterrupt | (system ? 0 : kClientFlagV86);
  // The record must be stored before the stack is set up: AllocateLdtSelector and V86Base both
  // look the VM up by its handle.
  tables_->vms_[cb] = std::move(vm);
  // A stack for ring-3 code: the top 64 KB below 0xA0000 of the VM's own memory, by segment in
  // V86 mode, by an LDT selector in protected mode.
  client.ss = system ? AllocateLdtSelector(cb, V86Base(cb) + 0x90000, 0xFFFF) : 0x9000;
  // The stack starts at 0x90000 + 0xFFF0 = 0x9FFF0 in the VM's memory and grows down.
  client.esp = 0xFFF0;
  tables_->vm_order_.push_back(cb);
  if (system) sys_vm_ = cb;
  // The first VM made becomes the current one; later ones leave it alone.
  if (!current_vm_) current_vm_ = cb;
  return cb;
}

void Vmm::DestroyVmRecord(uint32_t handle) {
  auto it = tables_->vms_.find(handle);
  if (it == tables_->vms_.end()) return;
  const VmRecord& vm = it->second;
  const uint32_t pages = kV86Size >> kPageShift;
  memory_.Unmap(vm.v86_linear, pages);
  FreePhysical(vm.v86_pages.physical >> kPageShift, pages);
  // The inverse of the address made at creation: slot 2 lies two strides above the base and
  // divides back to 2.
  tables_->vm_slot_used_[(vm.v86_linear - kVmMemoryBase) / kVmMemoryStride] = false;
  // Port overrides are keyed by handle. Left behind, they would pass to a new VM whose control
  // block landed at the same address.
  for (auto l = tables_->local_trap_.begin(); l != tables_->local_trap_.end();)
    l = l->first.first == handle ? tables_->local_trap_.erase(l) : std::next(l);
  // vm refers into this entry, so everything read from it comes before the erase.
  tables_->vms_.erase(it);
  tables_->vm_order_.erase(
      std::remove(tables_->vm_order_.begin(), tables_->vm_order_.end(), handle),
      tables_->vm_order_.end());
  HeapFree(handle, 0);
  if (current_vm_ == handle) current_vm_ = sys_vm_;
  if (sys_vm_ == handle) sys_vm_ = 0;
}

bool Vmm::IsVm(uint32_t vm) const { return tables_->vms_.count(vm) != 0; }

bool Vmm::SuspendVm(uint32_t vm) {
  const auto it = tables_->vms_.find(vm);
  if (it == tables_->vms_.end() || it->second.system) return false;
  // Suspensions are counted: two calls here need two of ResumeVm. The system VM is refused.
  ++it->second.suspend_count;
  return true;
}

bool Vmm::ResumeVm(uint32_t vm) {
  const auto it = tables_->vms_.find(vm);
  if (it == tables_->vms_.end() || it->second.suspend_count == 0) return false;
  --it->second.suspend_count;
  return true;
}

uint32_t Vmm::SuspendCount(uint32_t vm) const {
  const auto it = tables_->vms_.find(vm);
  return it == tables_->vms_.end() ? 0 : it->second.suspend_count;
}

std::vector<uint32_t> Vmm::vms() const { return tables_->vm_order_; }

// Walks the VMs in creation order as a ring: after A, B and C comes A again, so a loop has to stop
// when it is back at its start. An unknown handle gives the first VM, and 0 means there are none.
uint32_t Vmm::GetNextVmHandle(uint32_t vm) const {
  auto pos = std::find(tables_->vm_order_.begin(), tables_->vm_order_.end(), vm);
  if (pos == tables_->vm_order_.end())
    return tables_->vm_order_.empty() ? 0 : tables_->vm_order_.front();
  ++pos;
  return pos == tables_->vm_order_.end() ? tables_->vm_order_.front() : *pos;
}

ClientRegs& Vmm::Client(uint32_t vm) { return memory_.View<ClientRegs>(ClientFrame(vm)); }
void Vmm::SaveClientState(uint32_t vm, ClientRegs& saved) { saved = Client(vm); }
void Vmm::RestoreClientState(uint32_t vm, const ClientRegs& saved) { Client(vm) = saved; }

uint32_t Vmm::V86Base(uint32_t vm) const {
  auto it = tables_->vms_.find(vm);
  return it == tables_->vms_.end() ? 0 : it->second.v86_linear;
}

uint32_t Vmm::AllocateDeviceCbArea(uint32_t bytes, uint32_t /*flags*/) {
  cpu_.DeliveryPoint();
  // Rounded up to whole dwords, so 5 bytes take 8 and the next area stays aligned with them.
  const uint32_t size = (bytes + 3) & ~3u;
  if (bytes == 0 || tables_->cb_used_ + size > kCbSize) return 0;
  const uint32_t offset = tables_->cb_used_;
  tables_->cb_used_ += size;
  // Control blocks are zero-filled at creation; areas taken later start zeroed too.
  for (uint32_t vm : tables_->vm_order_) memory_.Fill(vm + offset, 0, size);
  return offset;
}

uint16_t Vmm::AllocateLdtSelector(uint32_t vm, uint32_t base, uint32_t limit) {
  auto it = tables_->vms_.find(vm);
  if (it == tables_->vms_.end()) return 0;
  const uint16_t selector = it->second.next_ldt;
  it->second.next_ldt = uint16_t(selector + 8);
  // Adding 8 steps to the next entry and keeps the low bits, so selectors run 0x0F, 0x17, 0x1F.
  // The key drops the privilege bits: 0x0F is stored under 0x0C.
  it->second.ldt[selector & ~3u] = {base, limit};
  return selector;
}

Vmm::DescriptorDwords Vmm::BuildDescriptorDwords(uint32_t base, uint32_t limit, uint8_t access_rights) {
  constexpr uint8_t kSize32 = 0x40, kPageGranular = 0x80;
  // A limit beyond 20 bits is given in 4 KB units: 0xFFFFFFFF becomes 0xFFFFF with the granularity
  // bit set.
  if (limit > 0xFFFFF) return BuildDescriptorDwords(base, limit >> 12, access_rights, kSize32 | kPageGranular, 0);
  return BuildDescriptorDwords(base, limit, access_rights, kSize32, 0);
}

Vmm::DescriptorDwords Vmm::BuildDescriptorDwords(uint32_t base, uint32_t limit, uint8_t type, uint8_t size,
                                                 uint32_t /*flags*/) {
  const uint32_t low = (base << 16) | (limit & 0xFFFF);
  // Base 0x12345678 with limit 0xFFFF, type 0x92 and size 0x40 gives low 0x5678FFFF and high
  // 0x12409234.
  const uint32_t high = (base & 0xFF000000u) | ((uint32_t(size) & 0xC0) << 16) | (limit & 0x000F0000u) |
                        (uint32_t(type) << 8) | ((base >> 16) & 0xFF);
  return {low, high};
}

uint16_t Vmm::AllocateGdtSelector(const DescriptorDwords& desc) {
  if (!(desc.high & 0x8000)) return 0;  // not present
  const uint32_t base = (desc.low >> 16) | ((desc.high & 0xFF) << 16) | (desc.high & 0xFF000000u);
  uint32_t limit = (desc.low & 0xFFFF) | (desc.high & 0x000F0000u);
  // The last page counts in full, so a page-granular limit of 0x0F becomes 0xFFFF bytes.
  if (desc.high & 0x00800000) limit = (limit << 12) | 0xFFF;
  return AllocateGdtSelector(base, limit);
}

uint16_t Vmm::AllocateGdtSelector(uint32_t base, uint32_t limit) {
  cpu_.DeliveryPoint();
  const uint16_t selector = tables_->next_gdt_;
  tables_->next_gdt_ = uint16_t(tables_->next_gdt_ + 8);
  tables_->gdt_[selector] = {base, limit};
  return selector;
}

bool Vmm::FreeGdtSelector(uint16_t selector) {
  cpu_.DeliveryPoint();
  // The privilege bits are ignored: 0x0103 frees 0x0100.
  return tables_->gdt_.erase(uint16_t(selector & ~3u)) != 0;
}

std::optional<Vmm::Segment> Vmm::ClientSegment(uint32_t vm, uint16_t segment) const {
  auto it = tables_->vms_.find(vm);
  if (it == tables_->vms_.end()) return std::nullopt;
  const ClientRegs& client = const_cast<Memory&>(memory_).View<ClientRegs>(vm + kCbClientFrame);
  // In V86 mode no table is read: segment 0x1234 starts 0x12340 above the VM's base and spans 64
  // KB.
  if (client.eflags & kClientFlagV86) return Segment{it->second.v86_linear + (uint32_t(segment) << 4), 0xFFFF};
  // Selectors 0 to 3 are the null selector.
  if ((segment & ~3u) == 0) return std::nullopt;
  // Bit 2 of a selector picks the VM's own LDT over the shared GDT.
  const auto& table = (segment & 4) ? it->second.ldt : tables_->gdt_;
  auto s = table.find(uint16_t(segment & ~3u));
  if (s == table.end()) return std::nullopt;
  return s->second;
}

uint32_t Vmm::MapFlat(uint32_t vm, uint16_t segment, uint32_t offset) const {
  const auto s = ClientSegment(vm, segment);
  // The limit is the last valid offset: with 0xFFFF, offset 0xFFFF passes and 0x10000 fails. Only
  // this one offset is checked, not a range starting at it.
  if (!s || offset > s->limit) return 0xFFFFFFFF;
  return s->base + offset;
}

size_t Vmm::gdt_selectors_in_use() const { return tables_->gdt_.size(); }

std::optional<Vmm::Segment> Vmm::GdtSegment(uint16_t selector) const {
  // The flat code selector has no table entry, so it is answered here and isn't counted as in use.
  if ((selector & ~3u) == kFlatCodeSelector) return Segment{0, 0xFFFFFFFFu};
  auto it = tables_->gdt_.find(uint16_t(selector & ~3u));
  if (it == tables_->gdt_.end()) return std::nullopt;
  return it->second;
}

}  // namespace platform
