#include "platform/vmm.h"

#include <algorithm>
#include <stdexcept>

#include "platform/client_regs.h"
#include "platform/clock.h"
#include "platform/code_table.h"
#include "platform/cpu.h"
#include "platform/memory.h"
#include "platform/page_runs.h"
#include "platform/port_bus.h"
#include "platform/profile.h"
#include "platform/regs.h"

namespace platform {

namespace {
constexpr uint32_t kPhysPages(uint32_t bytes) { return bytes >> kPageShift; }
}  // namespace

Vmm::Vmm(Memory& memory, Clock& clock, Cpu& cpu, PortBus& bus, CodeTable& code)
    : memory_(memory), clock_(clock), cpu_(cpu), bus_(bus), code_(code),
      profile_(std::make_unique<Profile>()),
      phys_free_(std::make_unique<PageRuns>()),
      pristine_(kPhysPages(memory.physical_size()), true),
      linear_free_(std::make_unique<PageRuns>()),
      vm_slot_used_((kHeapBase - kVmMemoryBase) / kVmMemoryStride, false) {
  // Page 0 (the real-mode vector table) and the BIOS area at 0xE0000-0xFFFFF are never handed
  // out; the window makes all of physical memory reachable by _MapPhysToLinear.
  const uint32_t total = kPhysPages(memory.physical_size());
  if (total > 1) phys_free_->Free(1, std::min<uint32_t>(total, 0xE0) - 1);
  if (total > 0x100) phys_free_->Free(0x100, total - 0x100);
  linear_free_->Free(kSystemPagesBase >> kPageShift, (kPhysWindowBase - kSystemPagesBase) >> kPageShift);
  memory_.Map(kPhysWindowBase, 0, std::min(total, kPhysWindowPages));
  // The heap is one block of physical memory above the DMA limit.
  const uint32_t heap_pages = kHeapSize >> kPageShift;
  const uint32_t phys = AllocatePhysical(heap_pages, 1, 0, 0xFFFFFFFF, false);
  if (phys == kNoPage) throw std::logic_error("no memory for the heap");
  for (uint32_t i = 0; i < heap_pages; ++i) pristine_[phys + i] = false;
  memory_.Map(kHeapBase, phys << kPageShift, heap_pages);
  heap_free_[kHeapBase] = kHeapSize;
  cpu_.set_enabled_work([this] { RunDueTimeOuts(); });
}

Vmm::~Vmm() = default;

int32_t Vmm::GetProfileDecimalInt(int32_t default_value, const std::string& section,
                                  const std::string& key) const {
  return profile_->GetDecimalInt(default_value, section, key);
}

bool Vmm::GetProfileBoolean(bool default_value, const std::string& section, const std::string& key) const {
  return profile_->GetBoolean(default_value, section, key);
}

ProfileValue Vmm::GetProfileDecimalIntEx(int32_t default_value, const std::string& section,
                                         const std::string& key) {
  cpu_.DeliveryPoint();
  return profile_->DecimalInt(default_value, section, key);
}

ProfileValue Vmm::GetProfileBooleanEx(bool default_value, const std::string& section,
                                      const std::string& key) {
  cpu_.DeliveryPoint();
  return profile_->Boolean(default_value, section, key);
}

// ---------------------------------------------------------------- physical and linear pages

uint32_t Vmm::AllocatePhysical(uint32_t pages, uint32_t align_pages, uint32_t min_page,
                               uint32_t max_page, bool prefer_low) {
  // Unconstrained blocks come from the top so that memory below the DMA limit stays free.
  const auto first = prefer_low ? phys_free_->TakeLow(pages, align_pages, min_page, max_page)
                                : phys_free_->TakeHigh(pages, align_pages, min_page, max_page);
  return first ? *first : kNoPage;
}

void Vmm::FreePhysical(uint32_t first, uint32_t pages) { phys_free_->Free(first, pages); }

void Vmm::ZeroFill(uint32_t linear, uint32_t physical_page, uint32_t pages) {
  // Pages never handed out are still as the allocator gave them: zeroed.
  for (uint32_t i = 0; i < pages; ++i) {
    if (pristine_[physical_page + i]) {
      pristine_[physical_page + i] = false;
    } else {
      memory_.Fill(linear + (i << kPageShift), 0, kPageSize);
    }
  }
}

uint32_t Vmm::AllocateLinear(uint32_t pages) {
  // A guard page behind every block makes an overrun fault instead of corrupting a neighbour.
  const auto first = linear_free_->TakeLow(pages + 1, 1, 0, 0xFFFFF);
  return first ? *first << kPageShift : 0;
}

PageAllocation Vmm::PageAllocate(uint32_t pages, uint32_t type, uint32_t vm, uint32_t align_mask,
                                 uint32_t min_phys_page, uint32_t max_phys_page, uint32_t flags) {
  cpu_.DeliveryPoint();
  const PageRequest request{pages, type, vm, align_mask, min_phys_page, max_phys_page, flags};
  if (pages == 0 || (fail_page_allocate && fail_page_allocate(request))) return {};
  const bool aligned = flags & kPageUseAlign;
  const bool constrained = aligned || (flags & kPageContig);
  const uint32_t first = AllocatePhysical(pages, aligned ? align_mask + 1 : 1,
                                          constrained ? min_phys_page : 0,
                                          constrained ? max_phys_page : 0xFFFFFFFF, constrained);
  if (first == kNoPage) return {};
  const uint32_t linear = AllocateLinear(pages);
  if (linear == 0) {
    FreePhysical(first, pages);
    return {};
  }
  PageBlock block{request, linear, first << kPageShift, pages};
  memory_.Map(block.linear, block.physical, pages);
  // Fresh pages hold whatever was there before unless zero-filling is asked for.
  if (flags & kPageZeroInit) {
    ZeroFill(block.linear, first, pages);
  } else {
    for (uint32_t i = 0; i < pages; ++i) pristine_[first + i] = false;
  }
  const uint32_t handle = next_page_handle_++;
  page_blocks_[handle] = block;
  return {handle, block.linear, block.physical};
}

bool Vmm::PageFree(uint32_t handle, uint32_t /*flags*/) {
  cpu_.DeliveryPoint();
  auto it = page_blocks_.find(handle);
  if (it == page_blocks_.end()) return false;
  const PageBlock& b = it->second;
  memory_.Unmap(b.linear, b.pages);
  FreePhysical(b.physical >> kPageShift, b.pages);
  linear_free_->Free(b.linear >> kPageShift, b.pages + 1);
  page_blocks_.erase(it);
  return true;
}

std::optional<PageRequest> Vmm::PageBlockInfo(uint32_t handle) const {
  auto it = page_blocks_.find(handle);
  if (it == page_blocks_.end()) return std::nullopt;
  return it->second.request;
}

uint32_t Vmm::MapPhysToLinear(uint32_t physical, uint32_t bytes, uint32_t /*flags*/) {
  cpu_.DeliveryPoint();
  const uint64_t reach = std::min<uint64_t>(memory_.physical_size(), uint64_t(kPhysWindowPages) << kPageShift);
  if (uint64_t(physical) + bytes > reach) return 0xFFFFFFFF;
  return kPhysWindowBase + physical;
}

// ---------------------------------------------------------------- heap

uint32_t Vmm::HeapAllocate(uint32_t bytes, uint32_t flags) {
  cpu_.DeliveryPoint();
  if (bytes == 0 || (fail_heap_allocate && fail_heap_allocate(bytes))) return 0;
  const uint32_t size = (bytes + 15) & ~15u;
  for (auto it = heap_free_.begin(); it != heap_free_.end(); ++it) {
    if (it->second < size) continue;
    const uint32_t address = it->first;
    const uint32_t rest = it->second - size;
    heap_free_.erase(it);
    if (rest) heap_free_[address + size] = rest;
    heap_used_[address] = size;
    if (flags & kHeapZeroInit) memory_.Fill(address, 0, size);
    return address;
  }
  return 0;
}

bool Vmm::HeapFree(uint32_t address, uint32_t /*flags*/) {
  cpu_.DeliveryPoint();
  auto it = heap_used_.find(address);
  if (it == heap_used_.end()) return false;
  uint32_t start = address, size = it->second;
  heap_used_.erase(it);
  // Coalesce with both neighbours.
  auto next = heap_free_.lower_bound(start);
  if (next != heap_free_.end() && next->first == start + size) {
    size += next->second;
    next = heap_free_.erase(next);
  }
  if (next != heap_free_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == start) {
      start = prev->first;
      size += prev->second;
      heap_free_.erase(prev);
    }
  }
  heap_free_[start] = size;
  return true;
}

// ---------------------------------------------------------------- lists

uint32_t Vmm::ListCreate(uint32_t flags, uint32_t node_size) {
  cpu_.DeliveryPoint();
  if (fail_list_allocate && fail_list_allocate()) return 0;
  const uint32_t handle = next_list_++;
  lists_[handle] = List{flags, node_size, {}, {}};
  return handle;
}

void Vmm::ListDestroy(uint32_t list) {
  cpu_.DeliveryPoint();
  auto it = lists_.find(list);
  if (it == lists_.end()) return;
  for (uint32_t node : it->second.allocated) HeapFree(node, 0);
  lists_.erase(it);
}

uint32_t Vmm::ListAllocate(uint32_t list) {
  cpu_.DeliveryPoint();
  auto it = lists_.find(list);
  if (it == lists_.end() || (fail_list_allocate && fail_list_allocate())) return 0;
  const uint32_t node = HeapAllocate(std::max<uint32_t>(it->second.node_size, 4), 0);
  if (node) it->second.allocated.insert(node);
  return node;
}

void Vmm::ListDeallocate(uint32_t list, uint32_t node) {
  cpu_.DeliveryPoint();
  auto it = lists_.find(list);
  if (it == lists_.end() || !it->second.allocated.erase(node)) return;
  auto& nodes = it->second.nodes;
  nodes.erase(std::remove(nodes.begin(), nodes.end(), node), nodes.end());
  HeapFree(node, 0);
}

void Vmm::ListAttachTail(uint32_t list, uint32_t node) {
  cpu_.DeliveryPoint();
  auto it = lists_.find(list);
  if (it != lists_.end()) it->second.nodes.push_back(node);
}

void Vmm::ListAttach(uint32_t list, uint32_t node) {
  cpu_.DeliveryPoint();
  auto it = lists_.find(list);
  if (it != lists_.end()) it->second.nodes.insert(it->second.nodes.begin(), node);
}

bool Vmm::ListRemove(uint32_t list, uint32_t node) {
  cpu_.DeliveryPoint();
  auto it = lists_.find(list);
  if (it == lists_.end()) return false;
  auto& nodes = it->second.nodes;
  auto pos = std::find(nodes.begin(), nodes.end(), node);
  if (pos == nodes.end()) return false;
  nodes.erase(pos);
  return true;
}

uint32_t Vmm::ListGetFirst(uint32_t list) const {
  auto it = lists_.find(list);
  return (it == lists_.end() || it->second.nodes.empty()) ? 0 : it->second.nodes.front();
}

uint32_t Vmm::ListGetNext(uint32_t list, uint32_t node) const {
  auto it = lists_.find(list);
  if (it == lists_.end()) return 0;
  const auto& nodes = it->second.nodes;
  auto pos = std::find(nodes.begin(), nodes.end(), node);
  if (pos == nodes.end() || ++pos == nodes.end()) return 0;
  return *pos;
}

// ---------------------------------------------------------------- virtual machines

uint32_t Vmm::CreateVmRecord(bool system) {
  cpu_.DeliveryPoint();
  // Each VM has a slot of linear space of its own between the VM area and the heap; an ended
  // VM's slot is taken again, and when none is free no VM can be made.
  const auto slot = std::find(vm_slot_used_.begin(), vm_slot_used_.end(), false);
  if (slot == vm_slot_used_.end()) return 0;
  const uint32_t cb = HeapAllocate(kCbSize, kHeapZeroInit);
  if (!cb) return 0;
  // The V86 megabyte: one physically contiguous block, so Map_Flat ranges are spannable.
  const uint32_t pages = kV86Size >> kPageShift;
  const uint32_t first = AllocatePhysical(pages, 1, 0, 0xFFFFFFFF, false);
  if (first == kNoPage) {
    HeapFree(cb, 0);
    return 0;
  }
  *slot = true;
  const uint32_t slot_index = uint32_t(slot - vm_slot_used_.begin());
  const uint32_t id = next_vm_id_++;
  VmRecord vm{id, system, kVmMemoryBase + slot_index * kVmMemoryStride, {}, {}, 0x0F};
  vm.v86_pages = {0, vm.v86_linear, first << kPageShift};
  memory_.Map(vm.v86_linear, first << kPageShift, pages);
  ZeroFill(vm.v86_linear, first, pages);
  memory_.Write32(cb + kCbHighLinear, vm.v86_linear);
  memory_.Write32(cb + kCbClientPointer, cb + kCbClientFrame);
  memory_.Write32(cb + kCbVmId, id);
  ClientRegs& client = memory_.View<ClientRegs>(cb + kCbClientFrame);
  client.eflags = kFlagInterrupt | (system ? 0 : kClientFlagV86);
  vms_[cb] = std::move(vm);
  // A stack for ring-3 code: the top 64 KB below 0xA0000 of the VM's own memory, by segment in
  // V86 mode, by an LDT selector in protected mode.
  client.ss = system ? AllocateLdtSelector(cb, V86Base(cb) + 0x90000, 0xFFFF) : 0x9000;
  client.esp = 0xFFF0;
  vm_order_.push_back(cb);
  if (system) sys_vm_ = cb;
  if (!current_vm_) current_vm_ = cb;
  return cb;
}

void Vmm::DestroyVmRecord(uint32_t handle) {
  auto it = vms_.find(handle);
  if (it == vms_.end()) return;
  const VmRecord& vm = it->second;
  const uint32_t pages = kV86Size >> kPageShift;
  memory_.Unmap(vm.v86_linear, pages);
  FreePhysical(vm.v86_pages.physical >> kPageShift, pages);
  vm_slot_used_[(vm.v86_linear - kVmMemoryBase) / kVmMemoryStride] = false;
  for (auto l = local_trap_.begin(); l != local_trap_.end();)
    l = l->first.first == handle ? local_trap_.erase(l) : std::next(l);
  vms_.erase(it);
  vm_order_.erase(std::remove(vm_order_.begin(), vm_order_.end(), handle), vm_order_.end());
  HeapFree(handle, 0);
  if (current_vm_ == handle) current_vm_ = sys_vm_;
  if (sys_vm_ == handle) sys_vm_ = 0;
}

bool Vmm::IsVm(uint32_t vm) const { return vms_.count(vm) != 0; }

std::vector<uint32_t> Vmm::vms() const { return vm_order_; }

uint32_t Vmm::GetNextVmHandle(uint32_t vm) const {
  auto pos = std::find(vm_order_.begin(), vm_order_.end(), vm);
  if (pos == vm_order_.end()) return vm_order_.empty() ? 0 : vm_order_.front();
  ++pos;
  return pos == vm_order_.end() ? vm_order_.front() : *pos;
}

ClientRegs& Vmm::Client(uint32_t vm) { return memory_.View<ClientRegs>(ClientFrame(vm)); }
void Vmm::SaveClientState(uint32_t vm, ClientRegs& saved) { saved = Client(vm); }
void Vmm::RestoreClientState(uint32_t vm, const ClientRegs& saved) { Client(vm) = saved; }

uint32_t Vmm::V86Base(uint32_t vm) const {
  auto it = vms_.find(vm);
  return it == vms_.end() ? 0 : it->second.v86_linear;
}

uint32_t Vmm::AllocateDeviceCbArea(uint32_t bytes, uint32_t /*flags*/) {
  cpu_.DeliveryPoint();
  const uint32_t size = (bytes + 3) & ~3u;
  if (bytes == 0 || cb_used_ + size > kCbSize) return 0;
  const uint32_t offset = cb_used_;
  cb_used_ += size;
  // Control blocks are zero-filled at creation; areas taken later start zeroed too.
  for (uint32_t vm : vm_order_) memory_.Fill(vm + offset, 0, size);
  return offset;
}

uint16_t Vmm::AllocateLdtSelector(uint32_t vm, uint32_t base, uint32_t limit) {
  auto it = vms_.find(vm);
  if (it == vms_.end()) return 0;
  const uint16_t selector = it->second.next_ldt;
  it->second.next_ldt = uint16_t(selector + 8);
  it->second.ldt[selector & ~3u] = {base, limit};
  return selector;
}

Vmm::DescriptorDwords Vmm::BuildDescriptorDwords(uint32_t base, uint32_t limit, uint8_t access_rights) {
  uint32_t granularity = 0;
  if (limit > 0xFFFFF) {
    limit >>= 12;
    granularity = 0x00800000;  // G: the limit counts pages
  }
  const uint32_t low = (base << 16) | (limit & 0xFFFF);
  const uint32_t high = (base & 0xFF000000u) | granularity | 0x00400000u /* D: 32-bit */ |
                        (limit & 0x000F0000u) | (uint32_t(access_rights) << 8) | ((base >> 16) & 0xFF);
  return {low, high};
}

uint16_t Vmm::AllocateGdtSelector(const DescriptorDwords& desc) {
  if (!(desc.high & 0x8000)) return 0;  // not present
  const uint32_t base = (desc.low >> 16) | ((desc.high & 0xFF) << 16) | (desc.high & 0xFF000000u);
  uint32_t limit = (desc.low & 0xFFFF) | (desc.high & 0x000F0000u);
  if (desc.high & 0x00800000) limit = (limit << 12) | 0xFFF;
  return AllocateGdtSelector(base, limit);
}

uint16_t Vmm::AllocateGdtSelector(uint32_t base, uint32_t limit) {
  cpu_.DeliveryPoint();
  const uint16_t selector = next_gdt_;
  next_gdt_ = uint16_t(next_gdt_ + 8);
  gdt_[selector] = {base, limit};
  return selector;
}

bool Vmm::FreeGdtSelector(uint16_t selector) {
  cpu_.DeliveryPoint();
  return gdt_.erase(uint16_t(selector & ~3u)) != 0;
}

std::optional<Vmm::Segment> Vmm::ClientSegment(uint32_t vm, uint16_t segment) const {
  auto it = vms_.find(vm);
  if (it == vms_.end()) return std::nullopt;
  const ClientRegs& client = const_cast<Memory&>(memory_).View<ClientRegs>(vm + kCbClientFrame);
  if (client.eflags & kClientFlagV86) return Segment{it->second.v86_linear + (uint32_t(segment) << 4), 0xFFFF};
  if ((segment & ~3u) == 0) return std::nullopt;
  const auto& table = (segment & 4) ? it->second.ldt : gdt_;
  auto s = table.find(uint16_t(segment & ~3u));
  if (s == table.end()) return std::nullopt;
  return s->second;
}

uint32_t Vmm::MapFlat(uint32_t vm, uint16_t segment, uint32_t offset) const {
  const auto s = ClientSegment(vm, segment);
  if (!s || offset > s->limit) return 0xFFFFFFFF;
  return s->base + offset;
}

// ---------------------------------------------------------------- VM events, nested execution

uint32_t Vmm::CallPriorityVmEvent(uint32_t boost, uint32_t vm, uint32_t flags, uint32_t reference,
                                  uint32_t callback, uint32_t /*timeout_ms*/) {
  cpu_.DeliveryPoint();
  last_event_boost_ = boost;
  const uint32_t handle = next_vm_event_++;
  vm_events_.push_back({handle, vm, flags, reference, callback});
  return handle;
}

size_t Vmm::RunVmEvents() {
  if (running_vm_events_) return 0;
  running_vm_events_ = true;
  size_t ran = 0;
  for (size_t i = 0; i < vm_events_.size();) {
    const VmEvent e = vm_events_[i];
    if (!IsVm(e.vm)) {
      vm_events_.erase(vm_events_.begin() + long(i));
      continue;
    }
    const bool sti_ok = !(e.flags & kPefWaitForSti) || (Client(e.vm).eflags & kFlagInterrupt);
    const bool crit_ok = !(e.flags & kPefWaitNotCrit) || !HoldsCriticalSection(e.vm);
    if (!sti_ok || !crit_ok) {
      ++i;
      continue;
    }
    vm_events_.erase(vm_events_.begin() + long(i));
    Regs r;
    r.ebx = e.vm;
    r.edx = e.reference;
    r.ebp = ClientFrame(e.vm);
    const uint32_t saved = current_vm_;
    current_vm_ = e.vm;
    code_.Call(e.callback, r);
    current_vm_ = saved;
    ++ran;
    i = 0;  // an event may have made earlier ones deliverable
  }
  running_vm_events_ = false;
  return ran;
}

void Vmm::SetCriticalSection(uint32_t vm, bool held) {
  if (held) {
    critical_.insert(vm);
  } else {
    critical_.erase(vm);
  }
}

bool Vmm::HoldsCriticalSection(uint32_t vm) const { return critical_.count(vm) != 0; }

void Vmm::BeginNestExec(uint32_t vm) { ++nest_[vm]; }

void Vmm::EndNestExec(uint32_t vm) {
  auto it = nest_.find(vm);
  if (it == nest_.end() || it->second == 0) throw std::logic_error("End_Nest_Exec without Begin_Nest_Exec");
  if (--it->second == 0) nest_.erase(it);
}

uint32_t Vmm::nest_depth(uint32_t vm) const {
  auto it = nest_.find(vm);
  return it == nest_.end() ? 0 : it->second;
}

void Vmm::SimulatePush(uint32_t vm, uint16_t value) {
  ClientRegs& c = Client(vm);
  const uint16_t sp = uint16_t(c.esp - 2);
  const uint32_t linear = MapFlat(vm, c.ss, sp);
  if (linear == 0xFFFFFFFF) throw MemoryFault("client stack outside its segment");
  memory_.Write16(linear, value);
  c.esp = (c.esp & 0xFFFF0000u) | sp;
}

uint16_t Vmm::SimulatePop(uint32_t vm) {
  ClientRegs& c = Client(vm);
  const uint16_t sp = uint16_t(c.esp);
  const uint32_t linear = MapFlat(vm, c.ss, sp);
  if (linear == 0xFFFFFFFF) throw MemoryFault("client stack outside its segment");
  const uint16_t value = memory_.Read16(linear);
  c.esp = (c.esp & 0xFFFF0000u) | uint16_t(sp + 2);
  return value;
}

void Vmm::SimulateFarCall(uint32_t vm, uint16_t segment, uint16_t offset) {
  ClientRegs& c = Client(vm);
  SimulatePush(vm, c.cs);
  SimulatePush(vm, uint16_t(c.eip));
  Client(vm).cs = segment;
  Client(vm).eip = offset;
}

void Vmm::RegisterRing3Code(uint32_t vm, uint16_t segment, uint16_t offset, Ring3Code code) {
  ring3_code_[{vm, segment, offset}] = std::move(code);
}

void Vmm::ResumeExec(uint32_t vm) {
  if (nest_depth(vm) == 0) throw std::logic_error("Resume_Exec outside nested execution");
  const ClientRegs& c = Client(vm);
  auto it = ring3_code_.find({vm, c.cs, uint16_t(c.eip)});
  if (it == ring3_code_.end()) throw std::logic_error("nested execution reached no ring-3 code");
  Ring3Code code = it->second;  // the code may register more
  code(vm);
  // Its far return.
  const uint16_t ip = SimulatePop(vm);
  const uint16_t cs = SimulatePop(vm);
  Client(vm).eip = ip;
  Client(vm).cs = cs;
}

// ---------------------------------------------------------------- time

uint32_t Vmm::GetSystemTime() {
  clock_.Advance(kTimeReadQuantumUs);
  cpu_.DeliveryPoint();
  return uint32_t(clock_.now_us() / 1000);
}

uint32_t Vmm::GetLastUpdatedSystemTime() { return GetSystemTime(); }

uint32_t Vmm::SetGlobalTimeOut(uint32_t ms, uint32_t callback, uint32_t reference) {
  const uint32_t handle = next_timeout_++;
  const TimeOut t{clock_.now_us() + uint64_t(ms) * 1000, callback, reference, handle};
  auto pos = std::upper_bound(timeouts_.begin(), timeouts_.end(), t.due_us,
                              [](uint64_t due, const TimeOut& o) { return due < o.due_us; });
  timeouts_.insert(pos, t);
  cpu_.DeliveryPoint();
  return handle;
}

void Vmm::CancelTimeOut(uint32_t handle) {
  timeouts_.erase(std::remove_if(timeouts_.begin(), timeouts_.end(),
                                 [handle](const TimeOut& t) { return t.handle == handle; }),
                  timeouts_.end());
  cpu_.DeliveryPoint();
}

uint64_t Vmm::next_timeout_us() const {
  return timeouts_.empty() ? Clock::kNever : timeouts_.front().due_us;
}

void Vmm::RunDueTimeOuts() {
  if (running_timeouts_) return;
  running_timeouts_ = true;
  while (!timeouts_.empty() && timeouts_.front().due_us <= clock_.now_us() && cpu_.interrupts_enabled()) {
    const TimeOut t = timeouts_.front();
    timeouts_.erase(timeouts_.begin());
    Regs r;
    r.ebx = current_vm_;
    r.ecx = uint32_t((clock_.now_us() - t.due_us) / 1000);
    r.edx = t.reference;
    r.ebp = current_vm_ ? ClientFrame(current_vm_) : 0;
    code_.Call(t.callback, r);
  }
  running_timeouts_ = false;
}

// ---------------------------------------------------------------- I/O trapping

bool Vmm::InstallIoHandler(uint16_t port, uint32_t handler) {
  if (io_handlers_.count(port)) return false;
  io_handlers_[port] = handler;
  return true;
}

bool Vmm::RemoveIoHandler(uint16_t port) { return io_handlers_.erase(port) != 0; }

bool Vmm::InstallMultIoHandlers(uint32_t table) {
  cpu_.DeliveryPoint();
  const uint16_t count = memory_.Read16(table);
  for (uint16_t i = 0; i < count; ++i) {
    const uint32_t entry = table + 2 + 6u * i;
    if (!InstallIoHandler(memory_.Read16(entry), memory_.Read32(entry + 2))) return false;
  }
  return true;
}

void Vmm::EnableGlobalTrapping(uint16_t port) {
  cpu_.DeliveryPoint();
  global_trap_[port] = true;
  for (auto l = local_trap_.begin(); l != local_trap_.end();)
    l = l->first.second == port ? local_trap_.erase(l) : std::next(l);
}

void Vmm::DisableGlobalTrapping(uint16_t port) {
  cpu_.DeliveryPoint();
  global_trap_[port] = false;
  for (auto l = local_trap_.begin(); l != local_trap_.end();)
    l = l->first.second == port ? local_trap_.erase(l) : std::next(l);
}

void Vmm::EnableLocalTrapping(uint32_t vm, uint16_t port) {
  cpu_.DeliveryPoint();
  local_trap_[{vm, port}] = true;
}

void Vmm::DisableLocalTrapping(uint32_t vm, uint16_t port) {
  cpu_.DeliveryPoint();
  local_trap_[{vm, port}] = false;
}

bool Vmm::IsTrapped(uint32_t vm, uint16_t port) const {
  if (!io_handlers_.count(port)) return false;
  auto l = local_trap_.find({vm, port});
  if (l != local_trap_.end()) return l->second;
  auto g = global_trap_.find(port);
  return g == global_trap_.end() || g->second;
}

uint32_t Vmm::DispatchTrap(uint32_t vm, uint16_t port, uint32_t type, uint32_t data) {
  Regs r;
  r.eax = data;
  r.ebx = vm;
  r.ecx = type;
  r.edx = port;
  r.ebp = ClientFrame(vm);
  const uint32_t saved = current_vm_;
  current_vm_ = vm;
  code_.Call(io_handlers_.at(port), r);
  current_vm_ = saved;
  return r.eax;
}

uint32_t Vmm::VmIo(uint32_t vm, uint16_t port, uint32_t type, uint32_t data) {
  if (IsTrapped(vm, port)) return DispatchTrap(vm, port, type, data);
  // Untrapped: straight to the hardware, byte by byte.
  const uint32_t width = type >= kDwordInput ? 4 : type >= kWordInput ? 2 : 1;
  uint32_t result = 0;
  for (uint32_t i = 0; i < width; ++i) {
    const uint16_t p = uint16_t(port + i);
    if (type & kOutputBit) {
      bus_.Out8(p, uint8_t(data >> (8 * i)));
    } else {
      result |= uint32_t(bus_.In8(p)) << (8 * i);
    }
  }
  return (type & kOutputBit) ? data : result;
}

void Vmm::SimulateIo(Regs& regs) {
  const uint32_t type = regs.ecx;
  const uint16_t port = regs.dx();
  const uint32_t width = type >= kDwordInput ? 4 : type >= kWordInput ? 2 : 1;
  const bool output = type & kOutputBit;
  if (width == 1) {
    // A byte access the handler passes on reaches the hardware.
    if (output) {
      bus_.Out8(port, regs.al());
    } else {
      regs.set_al(bus_.In8(port));
    }
    return;
  }
  uint32_t result = 0;
  for (uint32_t i = 0; i < width; ++i) {
    const uint16_t p = uint16_t(port + i);
    const uint32_t byte_type = output ? kByteOutput : kByteInput;
    const uint8_t out_byte = uint8_t(regs.eax >> (8 * i));
    const uint32_t v = IsTrapped(regs.ebx, p) ? DispatchTrap(regs.ebx, p, byte_type, out_byte)
                                              : VmIo(regs.ebx, p, byte_type, out_byte);
    result |= (v & 0xFF) << (8 * i);
  }
  if (!output) regs.eax = width == 4 ? result : (regs.eax & 0xFFFF0000u) | result;
}

}  // namespace platform
