// System time and global time-outs: a read of the time costs a fixed quantum, and due time-outs
// run at delivery points while interrupts are enabled.
#include "platform/system_time.h"

#include <algorithm>
#include <vector>

#include "platform/clock.h"
#include "platform/code_table.h"
#include "platform/cpu.h"
#include "platform/regs.h"
#include "platform/vmm.h"

namespace platform {

struct SystemTime::TimeOuts {
  struct TimeOut {
    uint64_t due_us;
    uint32_t callback, reference, handle;
  };
  std::vector<TimeOut> pending;  // kept in due order (ties: in order set)
  uint32_t next = 1;
  bool running = false;
};

SystemTime::SystemTime(Clock& clock, Cpu& cpu, CodeTable& code, Vmm& vmm)
    : clock_(clock), cpu_(cpu), code_(code), vmm_(vmm), timeouts_(std::make_unique<TimeOuts>()) {
  cpu_.set_enabled_work([this] { RunDueTimeOuts(); });
}

// The work set in the constructor captures this, so it has to be removed before the object goes.
SystemTime::~SystemTime() { cpu_.set_enabled_work(nullptr); }

uint32_t SystemTime::GetSystemTime() {
  clock_.Advance(kTimeReadQuantumUs);
  cpu_.DeliveryPoint();
  // Rounds down, so 1999 us reads as 1 ms, and wraps after 2^32 ms, about 49.7 days.
  return uint32_t(clock_.now_us() / 1000);
}

uint32_t SystemTime::GetLastUpdatedSystemTime() { return GetSystemTime(); }

uint32_t SystemTime::SetGlobalTimeOut(uint32_t ms, uint32_t callback, uint32_t reference) {
  auto& q = timeouts_->pending;
  const uint32_t handle = timeouts_->next++;
  // Widened before the multiplication: from 4294968 ms on, the product no longer fits 32 bits.
  const TimeOuts::TimeOut t{clock_.now_us() + uint64_t(ms) * 1000, callback, reference, handle};
  auto pos = std::upper_bound(q.begin(), q.end(), t.due_us,
                              [](uint64_t due, const TimeOuts::TimeOut& o) { return due < o.due_us; });
  q.insert(pos, t);
  // A time-out of 0 ms is already due and may run here, before the caller has its handle.
  cpu_.DeliveryPoint();
  return handle;
}

void SystemTime::CancelTimeOut(uint32_t handle) {
  auto& q = timeouts_->pending;
  q.erase(std::remove_if(q.begin(), q.end(), [handle](const TimeOuts::TimeOut& t) { return t.handle == handle; }),
          q.end());
  cpu_.DeliveryPoint();
}

uint64_t SystemTime::next_timeout_us() const {
  return timeouts_->pending.empty() ? Clock::kNever : timeouts_->pending.front().due_us;
}

void SystemTime::RunDueTimeOuts() {
  // A callback may reach a delivery point itself; what is due then is left to the loop already
  // running.
  if (timeouts_->running) return;
  timeouts_->running = true;
  auto& q = timeouts_->pending;
  // All three conditions are tested again before each callback, since the one before may have
  // advanced the clock, disabled interrupts or changed the queue.
  while (!q.empty() && q.front().due_us <= clock_.now_us() && cpu_.interrupts_enabled()) {
    // Copied and removed before the call, because the callback may set or cancel time-outs and so
    // move the vector's elements.
    const TimeOuts::TimeOut t = q.front();
    q.erase(q.begin());
    const uint32_t vm = vmm_.current_vm();
    Regs r;
    r.ebx = vm;
    // Whole milliseconds late: due at 5000 us and run at 7500 us gives 2.
    r.ecx = uint32_t((clock_.now_us() - t.due_us) / 1000);
    r.edx = t.reference;
    r.ebp = vm ? vmm_.ClientFrame(vm) : 0;
    code_.Call(t.callback, r);
  }
  timeouts_->running = false;
}

size_t SystemTime::timeouts_pending() const { return timeouts_->pending.size(); }

}  // namespace platform
