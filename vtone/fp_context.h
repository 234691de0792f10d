// The processor's floating-point context as interrupt-time code must treat it: the x87 control
// word, the SSE control/status register and the task-switched flag (CR0.TS). Code that runs in
// an interrupted context saves the context, computes in the default state (round to nearest,
// exceptions masked) and restores it, so the interrupted code's rounding mode and sticky flags
// are neither obeyed nor lost. The flag is modelled here; the control registers are the host's.
#pragma once
#include <cstdint>

#include "platform/cpu.h"

namespace vtone {

class FpUnit {
 public:
  static constexpr uint16_t kDefaultControlWord = 0x037F;  // round to nearest, all masked
  static constexpr uint32_t kDefaultMxcsr = 0x1F80;

  struct SavedState {
    uint16_t control_word;
    uint32_t mxcsr;
  };

  bool task_switched() const { return task_switched_; }
  void set_task_switched(bool on) { task_switched_ = on; }
  // A floating-point instruction while the flag is set would raise device-not-available.
  void Touch() {
    if (task_switched_) ++device_not_available_;
  }
  uint64_t device_not_available() const { return device_not_available_; }

  // Stores the context and leaves the unit in its default state.
  static SavedState SaveAndInit() {
    SavedState s;
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("fnstcw %0" : "=m"(s.control_word) : : "memory");
    asm volatile("stmxcsr %0" : "=m"(s.mxcsr) : : "memory");
    const uint16_t cw = kDefaultControlWord;
    const uint32_t mx = kDefaultMxcsr;
    asm volatile("fldcw %0" : : "m"(cw) : "memory");
    asm volatile("ldmxcsr %0" : : "m"(mx) : "memory");
#else
    s.control_word = 0;
    s.mxcsr = 0;
#endif
    return s;
  }
  static void Restore(const SavedState& s) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("fldcw %0" : : "m"(s.control_word) : "memory");
    asm volatile("ldmxcsr %0" : : "m"(s.mxcsr) : "memory");
#else
    (void)s;
#endif
  }

 private:
  bool task_switched_ = false;
  uint64_t device_not_available_ = 0;
};

// One stretch of floating-point work at interrupt time: interrupts disabled, the task-switched
// flag cleared and the context saved for its lifetime; all three restored at its end.
class FpSection {
 public:
  FpSection(platform::Cpu& cpu, FpUnit& fpu)
      : interrupts_(cpu), fpu_(fpu), was_switched_(fpu.task_switched()) {
    fpu_.set_task_switched(false);
    saved_ = FpUnit::SaveAndInit();
  }
  ~FpSection() {
    FpUnit::Restore(saved_);
    if (was_switched_) fpu_.set_task_switched(true);
  }
  FpSection(const FpSection&) = delete;
  FpSection& operator=(const FpSection&) = delete;

 private:
  platform::InterruptGuard interrupts_;  // constructed first, released last
  FpUnit& fpu_;
  bool was_switched_;
  FpUnit::SavedState saved_;
};

}  // namespace vtone
