/*
 * Routes service calls between drivers: each device id has a table of code addresses, Call runs
 * the one the number selects, and Hook swaps an entry in place.
 */
#include "platform/services.h"

#include "platform/code_table.h"
#include "platform/cpu.h"
#include "platform/regs.h"

namespace platform {

void Services::RegisterDevice(uint16_t device_id, const std::vector<uint32_t>& table) {
  // The table is copied, so hooks change this copy and registering the id again drops them.
  devices_[device_id] = table;
}

void Services::UnregisterDevice(uint16_t device_id) { devices_.erase(device_id); }

void Services::Call(uint32_t service, Regs& regs) {
  cpu_.DeliveryPoint();
  // Looked up after the delivery point, because code run there may load, unload or hook a device.
  auto it = devices_.find(uint16_t(service >> 16));
  const uint16_t index = uint16_t(service);
  if (it == devices_.end() || index >= it->second.size()) {
    unanswered_.push_back(service);
    regs.eax = 0;
    regs.set_carry(true);
    return;
  }
  code_.Call(it->second[index], regs);
}

uint32_t Services::Hook(uint32_t service, uint32_t hook_address) {
  auto it = devices_.find(uint16_t(service >> 16));
  const uint16_t index = uint16_t(service);
  if (it == devices_.end() || index >= it->second.size()) return 0;
  const uint32_t previous = it->second[index];
  it->second[index] = hook_address;
  return previous;
}

}  // namespace platform
