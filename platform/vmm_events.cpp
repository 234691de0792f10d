// Priority VM events and nested execution: what runs when the platform returns to a VM, the
// client stack, and far calls into ring-3 code registered at a CS:IP.
#include "platform/vmm.h"

#include <stdexcept>

#include "platform/client_regs.h"
#include "platform/code_table.h"
#include "platform/cpu.h"
#include "platform/memory.h"
#include "platform/regs.h"
#include "platform/vmm_tables.h"

namespace platform {

// Events posted for VMs wait in one queue until RunVmEvents takes out those whose VM still exists
// and satisfies the event's flags, calling each callback with that VM current. Nested execution
// works on a VM's client registers and stack: SimulateFarCall pushes a return address and moves
// CS:IP, and ResumeExec runs the code registered there and pops the address. A nested call
// therefore goes between BeginNestExec and EndNestExec, with its code already registered for that
// VM, segment and offset.
uint32_t Vmm::CallPriorityVmEvent(uint32_t boost, uint32_t vm, uint32_t flags, uint32_t reference,
                                  uint32_t callback, uint32_t /*timeout_ms*/) {
  cpu_.DeliveryPoint();
  // The boost is only recorded; it does not affect the event's place in the queue.
  tables_->last_event_boost_ = boost;
  const uint32_t handle = tables_->next_vm_event_++;
  tables_->vm_events_.push_back({handle, vm, flags, reference, callback});
  return handle;
}

size_t Vmm::RunVmEvents() {
  // A callback that gets back here returns at once with 0; the outer loop runs whatever it posted.
  if (tables_->running_vm_events_) return 0;
  tables_->running_vm_events_ = true;
  size_t ran = 0;
  for (size_t i = 0; i < tables_->vm_events_.size();) {
    // A copy, because the erase below destroys the queued element before its fields are used.
    const VmEvent e = tables_->vm_events_[i];
    // An event whose VM is gone is dropped uncounted; `i` stays, as the next event has moved into
    // its place.
    if (!IsVm(e.vm)) {
      tables_->vm_events_.erase(tables_->vm_events_.begin() + long(i));
      continue;
    }
    const bool sti_ok = !(e.flags & kPefWaitForSti) || (Client(e.vm).eflags & kFlagInterrupt);
    const bool crit_ok = !(e.flags & kPefWaitNotCrit) || !HoldsCriticalSection(e.vm);
    if (!sti_ok || !crit_ok) {
      ++i;
      continue;
    }
    // Removed before the call, since the callback may post events and so change the vector.
    tables_->vm_events_.erase(tables_->vm_events_.begin() + long(i));
    Regs r;
    r.ebx = e.vm;
    r.edx = e.reference;
    r.ebp = ClientFrame(e.vm);
    const uint32_t saved = current_vm_;
    current_vm_ = e.vm;
    code_.Call(e.callback, r);
    current_vm_ = saved;
    ++ran;
    // If event 0 waits for interrupts and event 1's callback enables them, event 0 runs next
    // instead of waiting for another call.
    i = 0;  // an event may have made earlier ones deliverable
  }
  tables_->running_vm_events_ = false;
  return ran;
}

// Holds are not counted: one release ends the hold however often it was set.
void Vmm::SetCriticalSection(uint32_t vm, bool held) {
  if (held) {
    tables_->critical_.insert(vm);
  } else {
    tables_->critical_.erase(vm);
  }
}

bool Vmm::HoldsCriticalSection(uint32_t vm) const { return tables_->critical_.count(vm) != 0; }

void Vmm::BeginNestExec(uint32_t vm) { ++tables_->nest_[vm]; }

void Vmm::EndNestExec(uint32_t vm) {
  auto it = tables_->nest_.find(vm);
  if (it == tables_->nest_.end() || it->second == 0)
    throw std::logic_error("End_Nest_Exec without Begin_Nest_Exec");
  // An entry is erased at zero, and nest_depth reads a missing entry as 0.
  if (--it->second == 0) tables_->nest_.erase(it);
}

uint32_t Vmm::nest_depth(uint32_t vm) const {
  auto it = tables_->nest_.find(vm);
  return it == tables_->nest_.end() ? 0 : it->second;
}

void Vmm::SimulatePush(uint32_t vm, uint16_t value) {
  ClientRegs& c = Client(vm);
  const uint16_t sp = uint16_t(c.esp - 2);
  const uint32_t linear = MapFlat(vm, c.ss, sp);
  if (linear == 0xFFFFFFFF) throw MemoryFault("client stack outside its segment");
  memory_.Write16(linear, value);
  // SP wraps within 16 bits and the upper half of ESP is kept: ESP 0x00010000 becomes 0x0001FFFE.
  // It moves only after the write, so a fault leaves it unchanged.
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
  // CS goes first so that IP ends up on top, as a far return expects: from SP 0x100, CS lands at
  // 0xFE and IP at 0xFC.
  SimulatePush(vm, c.cs);
  SimulatePush(vm, uint16_t(c.eip));
  Client(vm).cs = segment;
  Client(vm).eip = offset;
}

void Vmm::RegisterRing3Code(uint32_t vm, uint16_t segment, uint16_t offset, Ring3Code code) {
  tables_->ring3_code_[{vm, segment, offset}] = std::move(code);
}

void Vmm::ResumeExec(uint32_t vm) {
  if (nest_depth(vm) == 0) throw std::logic_error("Resume_Exec outside nested execution");
  const ClientRegs& c = Client(vm);
  auto it = tables_->ring3_code_.find({vm, c.cs, uint16_t(c.eip)});
  if (it == tables_->ring3_code_.end())
    throw std::logic_error("nested execution reached no ring-3 code");
  Ring3Code code = it->second;  // the code may register more
  // The code must leave SP where it found it, because the return address is popped from there.
  code(vm);
  // Its far return.
  const uint16_t ip = SimulatePop(vm);
  const uint16_t cs = SimulatePop(vm);
  Client(vm).eip = ip;
  Client(vm).cs = cs;
}

size_t Vmm::vm_events_pending() const { return tables_->vm_events_.size(); }
uint32_t Vmm::last_event_boost() const { return tables_->last_event_boost_; }

}  // namespace platform
