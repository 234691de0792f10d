/*
 * Assembles a simulated PC, boots it and finds the hardware driver that the instance and key
 * accessors go through. The controllers are added before the chip because the chip is given their
 * address. Service calls work on a copy of the registers and return it as the service left it.
 */
#include "platform/platform.h"
#include "tests/support/machine_rig.h"

#include <stdexcept>

#include "platform/regs.h"
#include "platform/services.h"
#include "platform/vmm.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/instance.h"

namespace rig {

MachineRig::MachineRig(MachineOptions options) {
  pc_ = std::make_unique<machine::Pc>(options.system_ini);
  controllers_ = machine::AddPcControllers(*pc_);
  chip_ = machine::AddConfigModeChip(*pc_, options.generation, &controllers_);
  machine::AddDrivers(*pc_);
  pc_->vmm().fail_page_allocate = std::move(options.fail_boot_pages);
  if (!pc_->Boot()) throw std::runtime_error("the machine did not boot");
  pc_->vmm().fail_page_allocate = nullptr;
  // The cast is unchecked and relies on this device ID belonging to Vqfm3cv; a null lookup stays
  // null and is caught next.
  hardware_ = static_cast<vqfm3cv::Vqfm3cv*>(pc_->driver(vqfm3cv::kDeviceId));
  if (!hardware_) throw std::runtime_error("the hardware driver did not start");
  card_ = std::make_unique<machine::CardDriver>(*pc_, pc_->vmm().sys_vm());
}

MachineRig::~MachineRig() = default;

vqfm3cv::DeviceInstance& MachineRig::instance() { return hardware_->Instance(hardware_->core.CurrentInstance); }

uint32_t MachineRig::key() {
  const uint32_t k = instance().InstanceKey;  // a packed field: copied before use
  return k;
}

platform::Regs MachineRig::Service(uint32_t number) { return Service(number, platform::Regs{}); }

platform::Regs MachineRig::Service(uint32_t number, platform::Regs in) {
  plat().services.Call(number, in);
  return in;
}

}  // namespace rig
