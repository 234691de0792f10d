/*
 * Reads the interrupt flag before clearing it, so a nested scope's end leaves interrupts off.
 */
#include "vqfm3cv/core/interrupts_off.h"

#include "platform/cpu.h"

namespace vqfm3cv {

InterruptsOff::InterruptsOff(platform::Cpu& cpu) : cpu_(cpu), was_(cpu.interrupts_enabled()) { cpu_.Cli(); }

InterruptsOff::~InterruptsOff() {
  if (was_) cpu_.RestoreInterruptFlag(true);
}

}  // namespace vqfm3cv
