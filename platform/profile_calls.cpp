// The VMM's profile calls over SYSTEM.INI; each is a delivery point.
#include "platform/profile_calls.h"

#include "platform/cpu.h"
#include "platform/profile.h"

namespace platform {

// Starts with an empty profile, so lookups give the defaults until text is parsed through ini().
ProfileCalls::ProfileCalls(Cpu& cpu) : cpu_(cpu), ini_(std::make_unique<Profile>()) {}

// Defined here because unique_ptr needs the complete Profile to delete it.
ProfileCalls::~ProfileCalls() = default;

ProfileValue ProfileCalls::GetProfileDecimalIntEx(int32_t default_value, const std::string& section,
                                                  const std::string& key) {
  // Due time-outs may run here, before the value is read.
  cpu_.DeliveryPoint();
  return ini_->DecimalInt(default_value, section, key);
}

ProfileValue ProfileCalls::GetProfileBooleanEx(bool default_value, const std::string& section,
                                               const std::string& key) {
  cpu_.DeliveryPoint();
  return ini_->Boolean(default_value, section, key);
}

}  // namespace platform
