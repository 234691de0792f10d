// The one processor: its interrupt flag, its interrupt input, and the delivery points at which
// a pending interrupt is taken. Delivery points are fixed and few (every port access, every change
// of the flag to set, every platform service call, every read of the system time), never a plain
// memory access, so preemption is deterministic. Tests can arm actions at the N-th port access or
// at a named point that the code under test passes.
#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace platform {

class Cpu {
 public:
  bool interrupts_enabled() const { return if_; }
  void Cli() { if_ = false; }
  void Sti();  // a delivery point
  void SetInterruptFlag(bool on) { on ? Sti() : Cli(); }
  // The same from a destructor, which must not throw: what an interrupt taken here throws is
  // held and thrown at the next delivery point instead.
  void RestoreInterruptFlag(bool on) noexcept;

  // The interrupt input (INTR), driven by the interrupt controller model.
  void SetIntr(bool level) { intr_ = level; }
  bool intr() const { return intr_; }

  // Who takes an interrupt: called with the flag cleared while INTR is high at a delivery point.
  void set_interrupt_acceptor(std::function<void()> fn) { acceptor_ = std::move(fn); }
  // Work that runs at every delivery point while interrupts are enabled (global time-outs).
  void set_enabled_work(std::function<void()> fn) { enabled_work_ = std::move(fn); }

  void DeliveryPoint();
  // A delivery point that tests can arm by name; a no-op otherwise.
  void NamedPoint(const char* name);

  // Test hooks: run `action` (typically raising a line) at the named point's `nth` pass, or at
  // the `nth` port access from now; the delivery point that follows delivers what it raised.
  void ArmAtNamedPoint(const std::string& name, std::function<void()> action, int nth = 1);
  void ArmAtPortAccess(uint64_t nth, std::function<void()> action);
  void OnPortAccess();  // called by the bus before each access
  uint64_t port_accesses() const { return port_accesses_; }

 private:
  struct Armed {
    int remaining;
    std::function<void()> action;
  };
  bool if_ = true;
  bool intr_ = false;
  bool in_delivery_ = false;
  std::exception_ptr deferred_;
  std::function<void()> acceptor_;
  std::function<void()> enabled_work_;
  uint64_t port_accesses_ = 0;
  std::multimap<uint64_t, std::function<void()>> port_hooks_;  // keyed by absolute access count
  std::map<std::string, std::vector<Armed>> named_;
};

// "Flags kept, interrupts disabled, flags restored".
class InterruptGuard {
 public:
  explicit InterruptGuard(Cpu& cpu) : cpu_(cpu), was_(cpu.interrupts_enabled()) { cpu_.Cli(); }
  ~InterruptGuard() {
    if (was_) cpu_.RestoreInterruptFlag(true);
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  Cpu& cpu_;
  bool was_;
};

// Flags kept and restored, interrupts left as they are meanwhile.
class FlagsKept {
 public:
  explicit FlagsKept(Cpu& cpu) : cpu_(cpu), was_(cpu.interrupts_enabled()) {}
  ~FlagsKept() { cpu_.RestoreInterruptFlag(was_); }
  FlagsKept(const FlagsKept&) = delete;
  FlagsKept& operator=(const FlagsKept&) = delete;

 private:
  Cpu& cpu_;
  bool was_;
};

}  // namespace platform
