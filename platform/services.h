// Service dispatch between drivers: a service number is the device id in the high word and the
// service index in the low word. Hook_Device_Service replaces a service's entry with a hook that
// may chain to the previous entry. A call to a device that is not loaded answers EAX 0 with the
// carry set, and is recorded.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

namespace platform {

class CodeTable;
class Cpu;
struct Regs;

class Services {
 public:
  Services(CodeTable& code, Cpu& cpu) : code_(code), cpu_(cpu) {}

  void RegisterDevice(uint16_t device_id, const std::vector<uint32_t>& table);
  void UnregisterDevice(uint16_t device_id);
  bool IsLoaded(uint16_t device_id) const { return devices_.count(device_id) != 0; }

  // A VxD service call; a delivery point.
  void Call(uint32_t service, Regs& regs);
  // Returns the entry that was there (the hook chains to it through the code table), or 0 when
  // the service does not exist (nothing is hooked then).
  uint32_t Hook(uint32_t service, uint32_t hook_address);

  // Calls that found no such device or service, in order.
  const std::vector<uint32_t>& unanswered() const { return unanswered_; }

 private:
  CodeTable& code_;
  Cpu& cpu_;
  std::map<uint16_t, std::vector<uint32_t>> devices_;
  std::vector<uint32_t> unanswered_;
};

}  // namespace platform
