// The player's output, byte for byte: the WAV files it writes for the conformance suite and for a
// few songs from the Debian music packages hash to the values recorded in output_hashes.txt.
// A change that is not meant to change the sound (a faster renderer, buffered output, a cheaper
// simulated machine) keeps every one of them; output_hashes.sh checks the whole list.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/tools/qfm3play/e2e_support.h"

namespace qfm3play::e2e {
namespace {

// SHA-256 of a byte string, as sha256sum prints it.
std::string Sha256Hex(const Bytes& data) {
  static constexpr uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  Bytes m = data;
  const uint64_t bits = uint64_t(data.size()) * 8;
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  for (int shift = 56; shift >= 0; shift -= 8) m.push_back(uint8_t(bits >> shift));
  const auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (size_t block = 0; block < m.size(); block += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      const uint8_t* b = &m[block + 4 * size_t(i)];
      w[i] = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    }
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      const uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    const uint32_t add[8] = {a, b, c, d, e, f, g, hh};
    for (int i = 0; i < 8; ++i) h[i] += add[i];
  }
  std::string hex;
  for (uint32_t word : h) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", word);
    hex += text;
  }
  return hex;
}

TEST(Sha256, MatchesKnownDigests) {
  EXPECT_EQ(Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string abc = "abc", long_text(1000, 'a');
  EXPECT_EQ(Sha256Hex(Bytes(abc.begin(), abc.end())), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex(Bytes(long_text.begin(), long_text.end())),
            "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

// The settings of output_hashes.sh, by the names its list uses.
const std::map<std::string, std::vector<std::string>> kSettings = {
    {"suite", {"--tail-ms", "300"}},
    {"suite-dry", {"--tail-ms", "300", "--no-reverb"}},
    {"low", {"--rate", "11025", "--voices", "8", "--tail-ms", "100"}},
    {"default", {"--tail-ms", "2000"}},
    {"bench", {"--rate", "22050", "--voices", "32", "--no-reverb"}},
    {"bench-reverb", {"--rate", "22050", "--voices", "32"}},
    {"hi", {"--rate", "44100", "--voices", "32", "--no-reverb"}},
    {"hi-reverb", {"--rate", "44100", "--voices", "16"}},
};

// "setting input" -> hash, from the recorded list; "refused" for an input the player refuses.
const std::map<std::string, std::string>& Recorded() {
  static const std::map<std::string, std::string> list = [] {
    std::map<std::string, std::string> hashes;
    std::ifstream in(std::string(QFM3_SOURCE_DIR) + "/tests/tools/qfm3play/output_hashes.txt");
    std::string hash, setting, input;
    while (in >> hash >> setting >> input) hashes[setting + " " + input] = hash;
    return hashes;
  }();
  return list;
}

// Where a listed input is on this machine: the suite's files by name, the songs where their
// Debian package installs them.
std::string PathOf(const std::string& input) {
  const std::string suite = "conformance/";
  if (input.starts_with(suite)) return std::string(QFM3_MIDI_CONFORMANCE_DIR) + "/" + input.substr(suite.size());
  return input;
}

// The hash of what `qfm3play INPUT -o OUT SETTING... --quiet` wrote, or "refused".
std::string RenderHash(const ScratchDir& dir, const std::string& setting, const std::string& input) {
  const std::string output = dir.File(std::to_string(std::hash<std::string>()(setting + input)) + ".wav");
  std::vector<std::string> args = {"qfm3play", PathOf(input), "-o", output, "--quiet"};
  const std::vector<std::string>& extra = kSettings.at(setting);
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::ostringstream out, err;
  if (RunPlayer(int(argv.size()), argv.data(), MakeMachineBackend, out, err, false) != 0) return "refused";
  const std::string hash = Sha256Hex(test::ReadFile(output));
  std::filesystem::remove(output);
  return hash;
}

// What differs from the list for these (setting, input) pairs, one line each; empty when all match.
std::string Differences(const std::vector<std::pair<std::string, std::string>>& cases) {
  ScratchDir dir;
  std::vector<std::string> lines(cases.size());
  ParallelFor(cases.size(), [&](size_t i) {
    const auto& [setting, input] = cases[i];
    const auto want = Recorded().find(setting + " " + input);
    if (want == Recorded().end()) {
      lines[i] = "not in the list: " + setting + " " + input + "\n";
      return;
    }
    const std::string got = RenderHash(dir, setting, input);
    if (got != want->second) lines[i] = setting + " " + input + ": " + got + ", recorded " + want->second + "\n";
  });
  std::string all;
  for (const std::string& line : lines) all += line;
  return all;
}

TEST(OutputHashes, TheListNamesOnlyKnownSettings) {
  ASSERT_FALSE(Recorded().empty()) << "output_hashes.txt is missing or empty";
  for (const auto& [key, hash] : Recorded()) {
    EXPECT_TRUE(kSettings.contains(key.substr(0, key.find(' ')))) << key;
    EXPECT_TRUE(hash == "refused" || hash.size() == 64) << key;
  }
}

// The suite's listings of whole sound sets play for many minutes; the sanitizer build, ten times
// slower, leaves them to the release build and to output_hashes.sh.
bool IsLongListing(const std::string& name) {
  return name == "test-all-gs-sounds.mid" || name == "test-all-xg-sounds.mid" || name == "test-all-gm2-sounds.mid" ||
         name == "test-all-microsoft-gs-wavetable-synth-sounds.mid";
}

// Every file of the suite at the settings the player's tests play it with.
TEST(OutputHashes, ConformanceSuiteIsUnchanged) {
  ASSERT_TRUE(std::filesystem::is_directory(QFM3_MIDI_CONFORMANCE_DIR)) << QFM3_MIDI_CONFORMANCE_DIR;
  std::vector<std::pair<std::string, std::string>> cases;
  for (const auto& entry : std::filesystem::directory_iterator(QFM3_MIDI_CONFORMANCE_DIR)) {
    if (entry.path().extension() != ".mid") continue;
    if (kSanitized && IsLongListing(entry.path().filename().string())) continue;
    for (const char* setting : {"suite", "low"})
      cases.emplace_back(setting, "conformance/" + entry.path().filename().string());
  }
  std::sort(cases.begin(), cases.end());
  ASSERT_GT(cases.size(), 100u);
  EXPECT_EQ(Differences(cases), "");
}

struct SongCase {
  const char* setting;
  const char* path;
};

// One short song of each package at each rate, with and without reverb, at the comparison's
// voice count; a longer one at the cheapest setting.
const SongCase kSongs[] = {
    {"bench", "/usr/share/games/openttd/baseset/openmsx/5432gone_redfarn.mid"},
    {"hi-reverb", "/usr/share/games/openttd/baseset/openmsx/5432gone_redfarn.mid"},
    {"bench-reverb", "/usr/share/games/simutrans/music/32-incidental-skies.mid"},
    {"hi", "/usr/share/games/simutrans/music/32-incidental-skies.mid"},
    {"default", "/usr/share/games/simutrans/music/19-Rockin-trucker.mid"},
    {"low", "/usr/share/planetblupi/music/music004.mid"},
};

class SongHashTest : public testing::TestWithParam<SongCase> {};

TEST_P(SongHashTest, OutputIsUnchanged) {
  const SongCase& c = GetParam();
  if (!std::filesystem::exists(c.path)) GTEST_SKIP() << c.path << " is not installed (scripts/packages.txt)";
  EXPECT_EQ(Differences({{c.setting, c.path}}), "");
}

INSTANTIATE_TEST_SUITE_P(Songs, SongHashTest, testing::ValuesIn(kSongs));

}  // namespace
}  // namespace qfm3play::e2e
