// Device descriptor blocks and the system control messages the platform sends to drivers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

namespace msg {
inline constexpr uint32_t kSysCriticalInit = 0x00;
inline constexpr uint32_t kDeviceInit = 0x01;
inline constexpr uint32_t kInitComplete = 0x02;
inline constexpr uint32_t kSysVmInit = 0x03;
inline constexpr uint32_t kSysVmTerminate = 0x04;
inline constexpr uint32_t kSystemExit = 0x05;
inline constexpr uint32_t kSysCriticalExit = 0x06;
inline constexpr uint32_t kCreateVm = 0x07;
inline constexpr uint32_t kVmCriticalInit = 0x08;
inline constexpr uint32_t kVmInit = 0x09;
inline constexpr uint32_t kVmTerminate = 0x0A;
inline constexpr uint32_t kVmNotExecuteable = 0x0B;
inline constexpr uint32_t kDestroyVm = 0x0C;
inline constexpr uint32_t kPowerEvent = 0x1A;
}  // namespace msg

inline constexpr uint32_t ServiceNumber(uint16_t device_id, uint16_t index) {
  return (uint32_t(device_id) << 16) | index;
}

inline constexpr uint16_t kDdbDynamic = 0x0001;  // the module may be loaded at run time

struct Ddb {
  uint16_t sdk_version = 0x030A;
  uint16_t device_id = 0;
  uint8_t major = 0;
  uint8_t minor = 0;
  uint16_t flags = 0;
  std::string name;  // eight characters, blank-padded
  uint32_t init_order = 0;
  uint32_t control_proc = 0;  // code addresses
  uint32_t v86_api_proc = 0;
  uint32_t pm_api_proc = 0;
  uint32_t v86_api_csip = 0;
  uint32_t pm_api_csip = 0;
  uint32_t reference_data = 0;
  std::vector<uint32_t> services;  // code address per service index
};

// What the machine loads: a driver builds its DDB (and registers its code) when constructed.
class Driver {
 public:
  virtual ~Driver() = default;
  virtual const Ddb& ddb() const = 0;
};

}  // namespace platform
