/*
 * Turns INI text into a two-level map with lowercased names, then answers typed lookups from it.
 * Parse stores trimmed text without judging it, and conversion waits until a getter asks. The
 * getters share Get, so a lookup folds case the same way as the stored names.
 */
#include "platform/profile.h"

#include <cctype>
#include <sstream>

namespace platform {

namespace {
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(uint8_t(s[b]))) ++b;
  while (e > b && std::isspace(uint8_t(s[e - 1]))) --e;
  return s.substr(b, e - b);
}
}  // namespace

std::string Profile::Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(uint8_t(c)));
  return s;
}

// Parsing adds to what is already stored, so a repeated section merges and a repeated key keeps
// its last value. Keys ahead of the first header go under the empty section name.
void Profile::Parse(const std::string& text) {
  std::istringstream in(text);
  std::string line, section;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // The length is close - 1 because the text starts at index 1: "[boot]" has its bracket at 5
      // and yields 4 characters. Without a closing bracket the rest of the line is the name.
      section = Lower(Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
      sections_[section];
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    sections_[section][Lower(Trim(line.substr(0, eq)))] = Trim(line.substr(eq + 1));
  }
}

std::optional<std::string> Profile::Get(const std::string& section, const std::string& key) const {
  auto s = sections_.find(Lower(section));
  if (s == sections_.end()) return std::nullopt;
  auto k = s->second.find(Lower(key));
  if (k == s->second.end()) return std::nullopt;
  return k->second;
}

int32_t Profile::GetDecimalInt(int32_t default_value, const std::string& section,
                               const std::string& key) const {
  auto v = Get(section, key);
  if (!v || v->empty()) return default_value;
  size_t i = 0;
  bool negative = false;
  if ((*v)[0] == '-' || (*v)[0] == '+') {
    negative = (*v)[0] == '-';
    i = 1;
  }
  if (i >= v->size() || !std::isdigit(uint8_t((*v)[i]))) return default_value;
  int64_t n = 0;
  // Digits are read up to the first other character, so "12ab" gives 12. Masking keeps the sum
  // within 32 bits, so a long number wraps instead of overflowing: 4294967297 gives 1.
  for (; i < v->size() && std::isdigit(uint8_t((*v)[i])); ++i) n = (n * 10 + ((*v)[i] - '0')) & 0xFFFFFFFFll;
  return int32_t(uint32_t(negative ? -n : n));
}

bool Profile::GetBoolean(bool default_value, const std::string& section,
                         const std::string& key) const {
  auto v = Get(section, key);
  if (!v) return default_value;
  const std::string w = Lower(*v);
  if (w == "1" || w == "true" || w == "yes" || w == "on") return true;
  if (w == "0" || w == "false" || w == "no" || w == "off") return false;
  return default_value;
}

ProfileValue Profile::DecimalInt(int32_t default_value, const std::string& section,
                                 const std::string& key) const {
  const auto v = Get(section, key);
  // Both flags come from the raw text, so a value that is present but not a number returns the
  // default with both flags false.
  return {GetDecimalInt(default_value, section, key), !v, v && v->empty()};
}

ProfileValue Profile::Boolean(bool default_value, const std::string& section,
                              const std::string& key) const {
  const auto v = Get(section, key);
  return {GetBoolean(default_value, section, key) ? 1 : 0, !v, v && v->empty()};
}

}  // namespace platform
