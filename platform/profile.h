// SYSTEM.INI: sections of key = value lines, read with the platform's profile calls.
// Section and key names compare without regard to case; ';' starts a comment line.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace platform {

// A profile read as the platform answers it: the value (the default when there is none), whether
// the key is missing (the carry) and whether it is present without a value (the zero flag).
struct ProfileValue {
  int32_t value;
  bool missing;
  bool empty;
};

class Profile {
 public:
  Profile() = default;
  explicit Profile(const std::string& text) { Parse(text); }
  void Parse(const std::string& text);

  // The raw value text of a key, trimmed; nullopt when the section or key is absent.
  std::optional<std::string> Get(const std::string& section, const std::string& key) const;

  // A missing key, an empty value or one that is not a number leaves the default.
  int32_t GetDecimalInt(int32_t default_value, const std::string& section,
                        const std::string& key) const;
  // true/yes/on/1 and false/no/off/0; anything else leaves the default.
  bool GetBoolean(bool default_value, const std::string& section, const std::string& key) const;
  ProfileValue DecimalInt(int32_t default_value, const std::string& section, const std::string& key) const;
  ProfileValue Boolean(bool default_value, const std::string& section, const std::string& key) const;

 private:
  static std::string Lower(std::string s);
  std::map<std::string, std::map<std::string, std::string>> sections_;
};

}  // namespace platform
