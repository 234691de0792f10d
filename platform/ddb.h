// Device descriptor blocks: how the platform knows a driver, its entry points and its services.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/driver_base.h"

namespace platform {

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

}  // namespace platform
