/*
 * Loads one driver onto a bare platform and sends it the boot messages, unless the test asked to
 * send them itself. Control messages and service calls share one pattern. Registers go in by
 * value, the callee changes that copy, and the caller gets it back with the carry flag.
 */
#include "platform/ddb.h"
#include "tests/support/lone_driver.h"

#include "platform/code_table.h"
#include "platform/control_messages.h"
#include "platform/regs.h"
#include "platform/services.h"

namespace rig {

LoneDriver::LoneDriver(uint32_t physical_bytes, const Factory& make,
                       const std::function<void(platform::Platform&)>& before_load, Start start)
    : plat(physical_bytes) {
  if (before_load) before_load(plat);
  driver = make(plat);
  plat.services.RegisterDevice(driver->ddb().device_id, driver->ddb().services);
  if (start == Start::LoadedOnly) return;
  // Device_Init follows even when the carry is set here; only this first answer is kept.
  boot_carry = ControlCarry(platform::msg::kSysCriticalInit);
  ControlCarry(platform::msg::kDeviceInit);
}

bool LoneDriver::ControlCarry(uint32_t message, uint32_t vm) { return Control(message, vm).carry(); }

platform::Regs LoneDriver::Control(uint32_t message, uint32_t vm) {
  platform::Regs r;
  r.eax = message;
  r.ebx = vm;
  plat.code.Call(driver->ddb().control_proc, r);
  return r;
}

platform::Regs LoneDriver::Service(uint32_t number, platform::Regs in) {
  plat.services.Call(number, in);
  return in;
}

platform::PageAllocation LoneDriver::Pages(uint32_t pages) {
  return plat.vmm.PageAllocate(pages, platform::kPgSys, 0, 0, 0, 0xFFFFF, platform::kPageFixed);
}

}  // namespace rig
