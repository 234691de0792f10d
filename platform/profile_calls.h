// The VMM's profile calls over the machine's SYSTEM.INI, and the reader behind them. Kept apart
// from the rest of the VMM, which the code that only reads its settings does not touch.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class Cpu;
class Profile;
struct ProfileValue;

class ProfileCalls {
 public:
  explicit ProfileCalls(Cpu& cpu);
  ~ProfileCalls();
  ProfileCalls(const ProfileCalls&) = delete;
  ProfileCalls& operator=(const ProfileCalls&) = delete;

  // The SYSTEM.INI as the machine loaded it.
  Profile& ini() { return *ini_; }
  // Get_Profile_Decimal_Int and Get_Profile_Boolean, with the missing (carry) and empty (zero
  // flag) answers; each is a delivery point.
  ProfileValue GetProfileDecimalIntEx(int32_t default_value, const std::string& section,
                                      const std::string& key);
  ProfileValue GetProfileBooleanEx(bool default_value, const std::string& section,
                                   const std::string& key);

 private:
  Cpu& cpu_;
  std::unique_ptr<Profile> ini_;  // out of line, so that callers do not see the reader
};

}  // namespace platform
