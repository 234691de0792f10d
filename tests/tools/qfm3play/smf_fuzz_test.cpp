// The reader on random bytes and on mutated files of the conformance suite: it returns (never
// crashes or hangs) and what it returns is well formed.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "tests/tools/qfm3play/test_support.h"
#include "tools/qfm3play/smf.h"

namespace qfm3play::test {
namespace {

// Feeds ReadSmf damaged input and accepts just two outcomes: a song that passes ExpectWellFormed,
// or a refusal with a non-empty error. The three tests differ in how deep their input reaches:
// random tracks in a valid container, raw bytes, and edited real files. Each generator has a fixed
// seed, so a failing round can be repeated.
void ReadAndCheck(const Bytes& file) {
  std::string error;
  const auto song = ReadSmf(file, error);
  if (song) {
    ExpectWellFormed(*song);
  } else {
    EXPECT_FALSE(error.empty());
  }
}

TEST(SmfFuzzTest, RandomTracksBehindAValidHeader) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 3000; ++round) {
    Bytes track(random() % 300);
    // Bias towards bytes with meaning: status bytes, meta and sysex markers, small values.
    for (uint8_t& byte : track) {
      const uint32_t pick = random() % 4;
      // A quarter of the bytes fall in F0-FF, a quarter in 80-FF and half in 00-7F.
      byte = pick == 0 ? uint8_t(0xF0 | (random() & 0x0F)) : pick == 1 ? uint8_t(0x80 | (random() & 0x7F)) : uint8_t(random() & 0x7F);
    }
    const uint16_t format = uint16_t(random() % 4);
    // One division in eight has the high byte for 25 SMPTE frames a second; the others are
    // arbitrary, so zero and unknown frame rates also occur and exercise refusal.
    const uint16_t division = (random() % 8 == 0) ? uint16_t(0xE700 | (random() & 0xFF)) : uint16_t(random());
    // Using the same track twice gives both tracks events at equal ticks.
    ReadAndCheck(Smf(format, division, {track, track}));
    // A fatal failure inside a helper returns only from that helper, so the loop has to check for
    // it.
    ASSERT_FALSE(HasFatalFailure()) << "round " << round;
  }
}

TEST(SmfFuzzTest, RandomBytes) {
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    Bytes file(random() % 200);
    for (uint8_t& byte : file) byte = uint8_t(random());
    // Every other round gets the MThd signature to pass the first check; files under four bytes
    // have no room for it.
    if (round % 2 == 0 && file.size() >= 4) file[0] = 'M', file[1] = 'T', file[2] = 'h', file[3] = 'd';
    ReadAndCheck(file);
    ASSERT_FALSE(HasFatalFailure()) << "round " << round;
  }
}

TEST(SmfFuzzTest, MutatedSuiteFiles) {
  const std::filesystem::path suite = QFM3_MIDI_CONFORMANCE_DIR;
  ASSERT_TRUE(std::filesystem::is_directory(suite)) << suite << " is missing";
  std::mt19937 random(11);
  // The generator runs on from file to file, so the edits a file receives depend on the iteration
  // order.
  for (const auto& entry : std::filesystem::directory_iterator(suite)) {
    if (entry.path().extension() != ".mid") continue;
    const Bytes original = ReadFile(entry.path().string());
    // An empty original is skipped because the modulo by file.size() below would divide by zero.
    for (int round = 0; round < 40 && !original.empty(); ++round) {
      Bytes file = original;
      const int edits = 1 + int(random() % 8);
      for (int e = 0; e < edits; ++e) {
        const size_t at = random() % file.size();
        switch (random() % 4) {
          case 0: file[at] = uint8_t(random()); break;
          case 1: file[at] ^= uint8_t(1u << (random() % 8)); break;
          case 2: file.insert(file.begin() + long(at), uint8_t(random())); break;
          // Cuts the file at the chosen position but keeps at least one byte, so the next edit
          // still has a position to pick.
          default: file.resize(std::max<size_t>(1, at)); break;
        }
      }
      ReadAndCheck(file);
      ASSERT_FALSE(HasFatalFailure()) << entry.path().filename() << " round " << round;
    }
  }
}

}  // namespace
}  // namespace qfm3play::test
