// A simulated PC: the platform, the hardware models and the drivers, booted from a SYSTEM.INI.
// The Pc plays the VMM's part towards the drivers: it loads their DDBs in init order, sends the
// control messages in the platform's order, creates and ends DOS virtual machines, and carries a
// VM's port accesses through the I/O traps.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hw/device.h"

namespace platform {
class Driver;
class Memory;
class Vmm;
struct Platform;
struct Regs;
}  // namespace platform

namespace machine {

using DriverFactory = std::function<std::unique_ptr<platform::Driver>(platform::Platform&)>;

class Pc {
 public:
  explicit Pc(const std::string& system_ini = "", uint32_t physical_bytes = 48u << 20);
  ~Pc();
  Pc(const Pc&) = delete;
  Pc& operator=(const Pc&) = delete;

  platform::Platform& plat() { return *plat_; }
  platform::Memory& memory();
  platform::Vmm& vmm();

  // Hardware: the Pc owns it. Add before Boot.
  template <class T, class... Args>
  T& AddDevice(Args&&... args) {
    auto device = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *device;
    devices_.push_back(std::move(device));
    return ref;
  }
  void AddDriver(DriverFactory factory) { factories_.push_back(std::move(factory)); }

  // Creates the system VM, constructs the drivers in init order and sends Sys_Critical_Init,
  // Device_Init, Init_Complete and Sys_VM_Init. A driver that fails Sys_Critical_Init or
  // Device_Init is unloaded. False when the system VM could not be made, or when the machine
  // faulted during the boot (code reached an address that holds none): then `boot_fault` says
  // what happened.
  bool Boot();
  const std::string& boot_fault() const { return boot_fault_; }
  // Sys_VM_Terminate, System_Exit, Sys_Critical_Exit.
  void Shutdown();

  // DOS VMs. CreateVm sends Create_VM, VM_Critical_Init, VM_Init; a refusal ends the VM again
  // (VM_Not_Executeable for those that saw VM_Critical_Init, then Destroy_VM) and returns 0.
  uint32_t CreateVm();
  // VM_Terminate, VM_Not_Executeable, Destroy_VM, then the record goes.
  void EndVm(uint32_t vm);

  // Sends a message to every loaded driver in init order; carry set in the result when any
  // driver answered with the carry.
  platform::Regs SendMessage(uint32_t message);
  platform::Regs SendMessage(uint32_t message, platform::Regs in);
  platform::Regs SendMessageTo(uint16_t device_id, uint32_t message);
  platform::Regs SendMessageTo(uint16_t device_id, uint32_t message, platform::Regs in);

  bool IsLoaded(uint16_t device_id) const;
  platform::Driver* driver(uint16_t device_id) const;
  const std::vector<uint16_t>& unloaded() const { return unloaded_; }

  // A VM's port accesses, as its code would make them (trapped or straight to the hardware).
  uint8_t DosIn(uint32_t vm, uint16_t port);
  void DosOut(uint32_t vm, uint16_t port, uint8_t value);
  uint16_t DosInW(uint32_t vm, uint16_t port);
  void DosOutW(uint32_t vm, uint16_t port, uint16_t value);

  // Power switched off and on: every device back to its reset state. Drivers are not told;
  // a Power_Event 3 (critical resume) is what follows on a real machine.
  void PowerCycle();

  // Lets idle time pass: advances to each scheduled event or time-out in turn, delivering
  // interrupts and time-outs at each, until `us` microseconds have gone by.
  void RunFor(uint64_t us);
  // The platform returning to its VMs: virtual interrupts and priority events they can take now.
  void ReturnToVms();

 private:
  struct Loaded {
    std::unique_ptr<platform::Driver> driver;
    bool active;
  };
  platform::Regs Send(Loaded& d, uint32_t message, platform::Regs in);
  void Unload(Loaded& d);

  std::unique_ptr<platform::Platform> plat_;  // out of line: users of a Pc see only its name
  std::vector<std::unique_ptr<hw::Device>> devices_;
  std::vector<DriverFactory> factories_;
  std::vector<Loaded> drivers_;  // in init order
  std::vector<uint16_t> unloaded_;
  std::string boot_fault_;
};

}  // namespace machine
