/*
 * Holds a whole simulated PC together: the platform, the hardware devices and the loaded drivers.
 * Boot creates the drivers from their factories, and from then on they are reached by control
 * messages that Send delivers and whose carry flag means refusal. VM creation and removal are
 * sequences of such messages around a platform record. Simulated time moves only as far as RunFor
 * takes it, in steps from one event to the next, with interrupts and waiting VM work handled after
 * each step.
 */
#include "machine/pc.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/code_table.h"
#include "platform/control_messages.h"
#include "platform/cpu.h"
#include "platform/ddb.h"
#include "platform/io_access.h"
#include "platform/machine_fault.h"
#include "platform/platform.h"
#include "platform/profile.h"
#include "platform/profile_calls.h"
#include "platform/regs.h"
#include "platform/services.h"
#include "platform/system_time.h"
#include "platform/vdmad.h"
#include "platform/vmm.h"
#include "platform/vpicd.h"

namespace machine {

using platform::Regs;
namespace msg = platform::msg;

platform::Memory& Pc::memory() { return plat_->memory; }
platform::Vmm& Pc::vmm() { return plat_->vmm; }

Pc::Pc(const std::string& system_ini, uint32_t physical_bytes)
    : plat_(std::make_unique<platform::Platform>(physical_bytes)) {
  plat_->profile.ini().Parse(system_ini);
}

// The devices are popped one by one because clearing a vector promises no order of destruction.
// The platform, a member, goes after this body, so drivers and devices can still use it while they
// are destroyed.
Pc::~Pc() {
  // Drivers first, then devices in the reverse of the order they were added: a device may hold
  // on to one added before it (the codec to its interrupt and DMA controllers).
  drivers_.clear();
  while (!devices_.empty()) devices_.pop_back();
}

// False means no system VM or a machine fault, the latter with its text in `boot_fault_`. A driver
// that refuses to load does not fail the boot.
bool Pc::Boot() {
  if (!plat_->vmm.CreateVmRecord(true)) return false;
  // The platform takes the interrupt and DMA controllers before any driver loads.
  plat_->vpicd.Start();
  plat_->vdmad.Start();
  for (auto& factory : factories_) drivers_.push_back({factory(*plat_), true});
  // Stable, so drivers with equal init order stay in the order their factories were added.
  std::stable_sort(drivers_.begin(), drivers_.end(), [](const Loaded& a, const Loaded& b) {
    return a.driver->ddb().init_order < b.driver->ddb().init_order;
  });
  // All services are registered before the first message, so a driver can call one that
  // initializes after it.
  for (auto& d : drivers_) plat_->services.RegisterDevice(d.driver->ddb().device_id, d.driver->ddb().services);

  Regs in;
  in.ebx = plat_->vmm.sys_vm();
  try {
    // Every driver sees the first message before any sees the second. One that answers with carry
    // is unloaded at once and gets nothing more.
    for (uint32_t message : {msg::kSysCriticalInit, msg::kDeviceInit}) {
      for (auto& d : drivers_)
        if (d.active && Send(d, message, in).carry()) Unload(d);
    }
    SendMessage(msg::kInitComplete, in);
    SendMessage(msg::kSysVmInit, in);
  } catch (const platform::MachineFault& fault) {
    // The PC would have crashed here: the boot ends, and says where.
    boot_fault_ = fault.what();
    return false;
  }
  return true;
}

void Pc::Shutdown() {
  Regs in;
  in.ebx = plat_->vmm.sys_vm();
  SendMessage(msg::kSysVmTerminate, in);
  SendMessage(msg::kSystemExit, in);
  SendMessage(msg::kSysCriticalExit, in);
}

// Carry is cleared beforehand, so a set carry on return is the driver's own answer. A driver
// without a control procedure counts as accepting.
Regs Pc::Send(Loaded& d, uint32_t message, Regs in) {
  in.eax = message;
  in.set_carry(false);
  if (d.driver->ddb().control_proc) plat_->code.Call(d.driver->ddb().control_proc, in);
  return in;
}

// The entry stays in `drivers_`, only marked inactive, so loops over the list that call this
// remain valid.
void Pc::Unload(Loaded& d) {
  d.active = false;
  plat_->services.UnregisterDevice(d.driver->ddb().device_id);
  unloaded_.push_back(d.driver->ddb().device_id);
}

Regs Pc::SendMessage(uint32_t message) { return SendMessage(message, Regs{}); }

// Each driver gets the caller's registers, not its predecessor's result, and a refusal does not
// stop the round. If the second of three sets carry, the third still runs; the result has the
// third's registers with carry set.
Regs Pc::SendMessage(uint32_t message, Regs in) {
  Regs out = in;
  bool carry = false;
  for (auto& d : drivers_) {
    if (!d.active) continue;
    out = Send(d, message, in);
    carry |= out.carry();
  }
  out.set_carry(carry);
  return out;
}

Regs Pc::SendMessageTo(uint16_t device_id, uint32_t message) { return SendMessageTo(device_id, message, Regs{}); }

Regs Pc::SendMessageTo(uint16_t device_id, uint32_t message, Regs in) {
  for (auto& d : drivers_)
    if (d.active && d.driver->ddb().device_id == device_id) return Send(d, message, in);
  // With no such driver loaded, the registers come back as passed, with carry set.
  in.set_carry(true);
  return in;
}

bool Pc::IsLoaded(uint16_t device_id) const {
  return std::any_of(drivers_.begin(), drivers_.end(), [&](const Loaded& d) {
    return d.active && d.driver->ddb().device_id == device_id;
  });
}

platform::Driver* Pc::driver(uint16_t device_id) const {
  for (auto& d : drivers_)
    if (d.active && d.driver->ddb().device_id == device_id) return d.driver.get();
  return nullptr;
}

// Returns 0 on failure, after undoing what was done. The destroy message goes to every active
// driver, including those that accepted, and only then is the record removed. A refusal of the
// last message, kVmInit, is ignored.
uint32_t Pc::CreateVm() {
  const uint32_t vm = plat_->vmm.CreateVmRecord(false);
  if (!vm) return 0;
  Regs in;
  in.ebx = vm;
  if (SendMessage(msg::kCreateVm, in).carry()) {
    SendMessage(msg::kDestroyVm, in);
    plat_->vmm.DestroyVmRecord(vm);
    return 0;
  }
  if (SendMessage(msg::kVmCriticalInit, in).carry()) {
    SendMessage(msg::kVmNotExecuteable, in);
    SendMessage(msg::kDestroyVm, in);
    plat_->vmm.DestroyVmRecord(vm);
    return 0;
  }
  SendMessage(msg::kVmInit, in);
  return vm;
}

// An unknown handle is ignored. The record goes last, so it still exists while the drivers and the
// VDMAD let go of the VM.
void Pc::EndVm(uint32_t vm) {
  if (!plat_->vmm.IsVm(vm)) return;
  Regs in;
  in.ebx = vm;
  SendMessage(msg::kVmTerminate, in);
  SendMessage(msg::kVmNotExecuteable, in);
  SendMessage(msg::kDestroyVm, in);
  plat_->vdmad.VmEnded(vm);
  plat_->vmm.DestroyVmRecord(vm);
}

uint8_t Pc::DosIn(uint32_t vm, uint16_t port) {
  return uint8_t(plat_->vmm.VmIo(vm, port, platform::kByteInput, 0));
}

void Pc::DosOut(uint32_t vm, uint16_t port, uint8_t value) {
  plat_->vmm.VmIo(vm, port, platform::kByteOutput, value);
}

uint16_t Pc::DosInW(uint32_t vm, uint16_t port) {
  return uint16_t(plat_->vmm.VmIo(vm, port, platform::kWordInput, 0));
}

void Pc::DosOutW(uint32_t vm, uint16_t port, uint16_t value) {
  plat_->vmm.VmIo(vm, port, platform::kWordOutput, value);
}

// Resets the hardware only; drivers and VMs carry on. The controllers are reprogrammed after all
// resets, which would otherwise undo it, and only if Boot has started them.
void Pc::PowerCycle() {
  for (auto& device : devices_) device->PowerOnReset();
  // The controllers come back as the platform programmed them, as after the BIOS.
  if (plat_->vpicd.started()) plat_->vpicd.ReprogramControllers();
  if (plat_->vdmad.started()) plat_->vdmad.ReprogramControllers();
}

void Pc::ReturnToVms() {
  for (uint32_t vm : plat_->vmm.vms()) plat_->vpicd.DeliverVirtualInterrupts(vm);
  plat_->vmm.RunVmEvents();
}

// From 1000 with `us` 500, an event at 1200 and a time-out at 1300, the clock stops at 1200, 1300
// and 1500. The end test comes last, so RunFor(0) still makes one pass.
void Pc::RunFor(uint64_t us) {
  const uint64_t end = plat_->clock.now_us() + us;
  while (true) {
    const uint64_t now = plat_->clock.now_us();
    // A time-out already due waits for interrupts to be enabled; it is not a reason to stop here.
    uint64_t timeout = plat_->time.next_timeout_us();
    // Left in the minimum below, it would hold every step at `now`, and the loop would not reach
    // `end`.
    if (timeout <= now) timeout = platform::Clock::kNever;
    const uint64_t next = std::min({plat_->clock.next_event_us(), timeout, end});
    plat_->clock.AdvanceTo(std::max(next, now));
    plat_->cpu.DeliveryPoint();
    // Idle: the platform returns to its VMs, which take what waits for them.
    ReturnToVms();
    if (plat_->clock.now_us() >= end) break;
  }
}

}  // namespace machine
