/*
 * Reads SYSTEM.INI text into a map of sections and keys and answers typed lookups from it. Parse
 * stores names in lower case, and each lookup lowers its arguments the same way before searching.
 * The integer and boolean readers go through Get and fall back to the caller's default, noting
 * text they could not take. ProfileTextFault looks at the raw text alone and Parse does not call
 * it, so a caller that wants the size limits kept runs it first.
 */
#include "platform/profile.h"

#include <cctype>
#include <cstdint>

namespace platform {

namespace {
std::string Trim(const std::string& s) {
  // The casts to uint8_t matter here and in Lower: the ctype calls are undefined for a negative
  // char, which a byte above 0x7F can be.
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(uint8_t(s[b]))) ++b;
  while (e > b && std::isspace(uint8_t(s[e - 1]))) --e;
  return s.substr(b, e - b);
}
}  // namespace

std::string ProfileTextFault(std::string_view text) {
  if (text.size() > kMaxProfileBytes) {
    return "more than " + std::to_string(kMaxProfileBytes) + " bytes, too large for a SYSTEM.INI";
  }
  size_t line = 1;
  for (size_t at = 0; at < text.size(); ++line) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    // A line of exactly 4096 bytes passes; its terminator is not counted.
    if (end - at > kMaxProfileLineBytes) {
      return "line " + std::to_string(line) + " is longer than " + std::to_string(kMaxProfileLineBytes) +
             " bytes, too long for a SYSTEM.INI";
    }
    at = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
  }
  return {};
}

std::string Profile::Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(uint8_t(c)));
  return s;
}

// Adds to what is already stored and clears nothing, so a second text is merged over the first.
void Profile::Parse(const std::string& text) {
  // A UTF-8 byte-order mark is no part of the first line.
  size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  std::string section;
  while (at < text.size()) {
    // Lines end in CR LF, LF or a CR alone, as editors on every system write them.
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(at, end - at));
    at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    // Only a ';' that leads the trimmed line makes a comment: in "a=5 ;x" the value is "5 ;x".
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // A header without its ']' takes the rest of the line as its name.
      section = Lower(Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
      sections_[section];
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The first '=' splits the line, so "a=b=c" gives key a the value "b=c".
    const std::string key = Trim(line.substr(0, eq));
    sections_[section][Lower(key)] = {key, Trim(line.substr(eq + 1))};
  }
}

void Profile::NoteUnreadable(const std::string& section, const std::string& key, const std::string& value) const {
  for (const Unreadable& u : unreadable_)
    if (Lower(u.section) == Lower(section) && Lower(u.key) == Lower(key)) return;
  unreadable_.push_back({section, key, value});
}

std::optional<std::string> Profile::Get(const std::string& section, const std::string& key) const {
  auto s = sections_.find(Lower(section));
  if (s == sections_.end()) return std::nullopt;
  auto k = s->second.find(Lower(key));
  if (k == s->second.end()) return std::nullopt;
  return k->second.value;
}

std::vector<std::string> Profile::Keys(const std::string& section) const {
  std::vector<std::string> keys;
  if (auto s = sections_.find(Lower(section)); s != sections_.end())
    for (const auto& [lower, entry] : s->second) keys.push_back(entry.key);
  return keys;
}

int32_t Profile::GetDecimalInt(int32_t default_value, const std::string& section,
                               const std::string& key) const {
  auto v = Get(section, key);
  if (!v || v->empty()) return default_value;
  // Only a whole decimal number is a value: "0x530" or "530h" is not 0 or 530, and neither is a
  // negative number or one past the platform's 32-bit value some other port or count after
  // wrapping.
  size_t i = (*v)[0] == '+' ? 1 : 0;
  const size_t digits = i;
  int64_t n = 0;
  // The bound on n ends the loop at the first digit that takes it past UINT32_MAX, long before
  // int64_t could overflow.
  for (; i < v->size() && std::isdigit(uint8_t((*v)[i])) && n <= UINT32_MAX; ++i) n = n * 10 + ((*v)[i] - '0');
  if (i == digits || i != v->size() || n > UINT32_MAX) {
    NoteUnreadable(section, key, *v);
    return default_value;
  }
  // Values above 2^31 - 1 keep their bits and come back negative: 4294967295 returns as -1.
  return int32_t(uint32_t(n));
}

bool Profile::GetBoolean(bool default_value, const std::string& section,
                         const std::string& key) const {
  auto v = Get(section, key);
  if (!v || v->empty()) return default_value;
  const std::string w = Lower(*v);
  if (w == "1" || w == "true" || w == "yes" || w == "on") return true;
  if (w == "0" || w == "false" || w == "no" || w == "off") return false;
  NoteUnreadable(section, key, *v);
  return default_value;
}

ProfileValue Profile::DecimalInt(int32_t default_value, const std::string& section,
                                 const std::string& key) const {
  // Looked up here only for the two flags. Text that is present but unreadable gives the default
  // with both flags false.
  const auto v = Get(section, key);
  return {GetDecimalInt(default_value, section, key), !v, v && v->empty()};
}

ProfileValue Profile::Boolean(bool default_value, const std::string& section,
                              const std::string& key) const {
  const auto v = Get(section, key);
  return {GetBoolean(default_value, section, key) ? 1 : 0, !v, v && v->empty()};
}

}  // namespace platform
