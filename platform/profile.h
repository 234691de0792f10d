// SYSTEM.INI: sections of key = value lines, read with the platform's profile calls.
// Section and key names compare without regard to case; ';' starts a comment line; lines end in
// CR LF, LF or CR, and a UTF-8 byte-order mark at the start is skipped. When a key appears twice
// in a section, the last one wins. A value the reader cannot take (not a whole decimal number
// from 0 to 2^32 - 1, not a boolean word) leaves the caller's default and is noted, so that tools
// can say so.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// What a SYSTEM.INI may hold: far more than any real one, far less than a device without end.
inline constexpr size_t kMaxProfileBytes = size_t(1) << 20;
inline constexpr size_t kMaxProfileLineBytes = 4096;

// Why a text cannot be taken as a SYSTEM.INI (it is too large, or a line is too long), as a
// sentence for the user; empty when it can.
std::string ProfileTextFault(std::string_view text);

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
  // The keys of a section as the file spells them (the last spelling of a key given twice), in
  // the order of their names without regard to case.
  std::vector<std::string> Keys(const std::string& section) const;

  // A missing key, an empty value or one that is not a number in range leaves the default.
  int32_t GetDecimalInt(int32_t default_value, const std::string& section,
                        const std::string& key) const;
  // true/yes/on/1 and false/no/off/0; anything else leaves the default.
  bool GetBoolean(bool default_value, const std::string& section, const std::string& key) const;
  ProfileValue DecimalInt(int32_t default_value, const std::string& section, const std::string& key) const;
  ProfileValue Boolean(bool default_value, const std::string& section, const std::string& key) const;

  // Values that were read and could not be taken, once per key, in the order first read.
  struct Unreadable {
    std::string section, key, value;
  };
  const std::vector<Unreadable>& unreadable() const { return unreadable_; }

 private:
  static std::string Lower(std::string s);
  void NoteUnreadable(const std::string& section, const std::string& key, const std::string& value) const;
  struct Entry {
    std::string key;  // as written
    std::string value;
  };
  std::map<std::string, std::map<std::string, Entry>> sections_;
  mutable std::vector<Unreadable> unreadable_;
};

}  // namespace platform
