// Interrupts disabled for a scope and the flag restored at its end, as platform::InterruptGuard
// does. Held out of line so that the many driver files that only mask interrupts need not include
// the processor's header; the few that use the processor otherwise include platform/cpu.h.
#pragma once

namespace platform {
class Cpu;
}  // namespace platform

namespace vqfm3cv {

class InterruptsOff {
 public:
  explicit InterruptsOff(platform::Cpu& cpu);
  ~InterruptsOff();
  InterruptsOff(const InterruptsOff&) = delete;
  InterruptsOff& operator=(const InterruptsOff&) = delete;

 private:
  platform::Cpu& cpu_;
  bool was_;
};

}  // namespace vqfm3cv
