// System time and global time-outs: a read of the time costs a fixed quantum, and due time-outs
// run at delivery points while interrupts are enabled.
#include "platform/vmm.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/code_table.h"
#include "platform/cpu.h"
#include "platform/regs.h"
#include "platform/vmm_tables.h"

namespace platform {

// Time-outs wait in a vector sorted by due time, so the front one is both the next deadline and
// the next to run. Reading the time moves the clock forward, so a loop that polls it sees time
// pass. Both setting and cancelling a time-out end in a delivery point.
uint32_t Vmm::GetSystemTime() {
  clock_.Advance(kTimeReadQuantumUs);
  cpu_.DeliveryPoint();
  return uint32_t(clock_.now_us() / 1000);
}

uint32_t Vmm::GetLastUpdatedSystemTime() { return GetSystemTime(); }

uint32_t Vmm::SetGlobalTimeOut(uint32_t ms, uint32_t callback, uint32_t reference) {
  const uint32_t handle = tables_->next_timeout_++;
  const TimeOut t{clock_.now_us() + uint64_t(ms) * 1000, callback, reference, handle};
  // upper_bound puts a new time-out after those with the same due time, so equal ones run in the
  // order they were set.
  auto pos = std::upper_bound(tables_->timeouts_.begin(), tables_->timeouts_.end(), t.due_us,
                              [](uint64_t due, const TimeOut& o) { return due < o.due_us; });
  tables_->timeouts_.insert(pos, t);
  cpu_.DeliveryPoint();
  return handle;
}

void Vmm::CancelTimeOut(uint32_t handle) {
  tables_->timeouts_.erase(
      std::remove_if(tables_->timeouts_.begin(), tables_->timeouts_.end(),
                     [handle](const TimeOut& t) { return t.handle == handle; }),
      tables_->timeouts_.end());
  cpu_.DeliveryPoint();
}

uint64_t Vmm::next_timeout_us() const {
  return tables_->timeouts_.empty() ? Clock::kNever : tables_->timeouts_.front().due_us;
}

void Vmm::RunDueTimeOuts() {
  // A callback can reach a delivery point itself; the outer loop picks up whatever falls due
  // meanwhile.
  if (tables_->running_timeouts_) return;
  tables_->running_timeouts_ = true;
  while (!tables_->timeouts_.empty() && tables_->timeouts_.front().due_us <= clock_.now_us() &&
         cpu_.interrupts_enabled()) {
    // Copied and removed before the call, since the callback may change the vector.
    const TimeOut t = tables_->timeouts_.front();
    tables_->timeouts_.erase(tables_->timeouts_.begin());
    Regs r;
    r.ebx = current_vm_;
    // Lateness in whole milliseconds: due at 5000 us and run at 7500 us gives 2.
    r.ecx = uint32_t((clock_.now_us() - t.due_us) / 1000);
    r.edx = t.reference;
    r.ebp = current_vm_ ? ClientFrame(current_vm_) : 0;
    code_.Call(t.callback, r);
  }
  tables_->running_timeouts_ = false;
}

size_t Vmm::timeouts_pending() const { return tables_->timeouts_.size(); }

}  // namespace platform
