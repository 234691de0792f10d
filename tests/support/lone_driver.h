// The one test machine's lone-driver form: one driver on a bare platform, loaded the way the
// machine loads it, for the suites of drivers that need no chip (the mixer, the synthesizer).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/driver_base.h"
#include "platform/platform.h"
#include "platform/vmm.h"

namespace platform {
struct Regs;
}  // namespace platform

namespace rig {

// One driver on a bare platform: its services registered and Sys_Critical_Init and Device_Init
// sent, as the machine loads it before the others; `before_load` may arm the platform first.
// Loaded only, it waits for the test to send the messages itself.
class LoneDriver {
 public:
  using Factory = std::function<std::unique_ptr<platform::Driver>(platform::Platform&)>;
  enum class Start { Booted, LoadedOnly };
  LoneDriver(uint32_t physical_bytes, const Factory& make, const std::function<void(platform::Platform&)>& before_load,
             Start start = Start::Booted);

  // A control message; EBX names the VM for the messages that take one.
  platform::Regs Control(uint32_t message, uint32_t vm = 0);
  // The same, answering only whether the driver set the carry.
  bool ControlCarry(uint32_t message, uint32_t vm = 0);
  platform::Regs Service(uint32_t number, platform::Regs in);
  // A block of fixed system pages for a test's output.
  platform::PageAllocation Pages(uint32_t pages);

  platform::Platform plat;
  std::unique_ptr<platform::Driver> driver;
  bool boot_carry = false;  // Sys_Critical_Init answered with the carry
};

}  // namespace rig
