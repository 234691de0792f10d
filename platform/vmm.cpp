// The VMM's profile calls over SYSTEM.INI; each is a delivery point.
#include "platform/vmm.h"

#include "platform/cpu.h"
#include "platform/profile.h"

namespace platform {

ProfileValue Vmm::GetProfileDecimalIntEx(int32_t default_value, const std::string& section,
                                         const std::string& key) {
  cpu_.DeliveryPoint();
  return profile_->DecimalInt(default_value, section, key);
}

ProfileValue Vmm::GetProfileBooleanEx(bool default_value, const std::string& section,
                                      const std::string& key) {
  cpu_.DeliveryPoint();
  return profile_->Boolean(default_value, section, key);
}

}  // namespace platform
