// System time and global time-outs, the VMM's timing services: a read of the time costs a fixed
// quantum, and due time-outs run at delivery points while interrupts are enabled. Every call is a
// delivery point. Kept apart from the rest of the VMM, which most callers that read the time do
// not touch.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

class Clock;
class CodeTable;
class Cpu;
class Vmm;

class SystemTime {
 public:
  SystemTime(Clock& clock, Cpu& cpu, CodeTable& code, Vmm& vmm);
  ~SystemTime();
  SystemTime(const SystemTime&) = delete;
  SystemTime& operator=(const SystemTime&) = delete;

  static constexpr uint32_t kTimeReadQuantumUs = 10;
  uint32_t GetSystemTime();  // milliseconds since power-on
  uint32_t GetLastUpdatedSystemTime();
  // The callback gets EBX = current VM, ECX = milliseconds late, EDX = reference data,
  // EBP = the current VM's client frame. Returns a handle, never 0.
  uint32_t SetGlobalTimeOut(uint32_t ms, uint32_t callback, uint32_t reference);
  void CancelTimeOut(uint32_t handle);
  size_t timeouts_pending() const;
  uint64_t next_timeout_us() const;

 private:
  struct TimeOuts;  // out of line, so that a change to how they are kept rebuilds only this
  void RunDueTimeOuts();

  Clock& clock_;
  Cpu& cpu_;
  CodeTable& code_;
  Vmm& vmm_;
  std::unique_ptr<TimeOuts> timeouts_;
};

}  // namespace platform
