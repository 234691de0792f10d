// `qfm3play song.mid --via mpu`: the song sent byte by byte into the MPU-401 ports of a DOS VM,
// as a DOS program plays MIDI, and played by the synthesizer through the virtual MPU, sounds as
// the same song sent through the ring-3 API: the same notes at the same times within one render
// block, at the same levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "tests/tools/qfm3play/e2e_support.h"

namespace qfm3play::e2e {
namespace {

// The mixer renders a block of the ring at a time: a message takes effect at the next block, so
// the two paths may place a note one block apart.
constexpr double kBlockSeconds = 0.010;
constexpr double kQuiet = 200;  // RMS below which a window is taken as a rest

std::string SuiteFile(const char* name) { return std::string(QFM3_MIDI_CONFORMANCE_DIR) + "/" + name; }

// RMS in windows of one block.
std::vector<double> Envelope(const Audio& audio) {
  const size_t window = size_t(audio.rate * kBlockSeconds);
  std::vector<double> env;
  for (size_t first = 0; first + window <= audio.frames(); first += window) env.push_back(Rms(audio, first, first + window));
  return env;
}

double Db(double a, double b) { return 20 * std::log10((a + 1) / (b + 1)); }

struct Comparison {
  size_t windows = 0;      // where either output sounds
  size_t mismatched = 0;   // of those, windows with no match within one block either side
  double level_db = 0;     // whole-song RMS of the MPU path against the API path
  double onset_s = 0;      // first audible sound, MPU path less API path
};

Comparison Compare(const Audio& api, const Audio& mpu) {
  const std::vector<double> a = Envelope(api), m = Envelope(mpu);
  Comparison c;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] < kQuiet && (i >= m.size() || m[i] < kQuiet)) continue;
    ++c.windows;
    bool matched = false;
    for (size_t j = i ? i - 1 : 0; j <= i + 1 && j < m.size(); ++j) matched = matched || std::abs(Db(m[j], a[i])) < 1.5;
    c.mismatched += !matched;
  }
  c.level_db = Db(Rms(mpu, 0, mpu.frames()), Rms(api, 0, api.frames()));
  const auto on_api = FirstFrameAbove(api, 64), on_mpu = FirstFrameAbove(mpu, 64);
  if (on_api && on_mpu) c.onset_s = (double(*on_mpu) - double(*on_api)) / api.rate;
  return c;
}

std::filesystem::path ShortestDebianSong() {
  std::filesystem::path best;
  uintmax_t best_size = UINTMAX_MAX;
  for (const char* dir : {"/usr/share/planetblupi/music", "/usr/share/games/openttd/baseset/openmsx"}) {
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().extension() != ".mid" || entry.file_size() >= best_size) continue;
      best = entry.path();
      best_size = entry.file_size();
    }
  }
  return best;
}

TEST(PlayerViaMpu, SoundsAsTheApiPathForSuiteFilesAndASong) {
  std::vector<std::string> songs = {SuiteFile("test-c-major-scale.mid"), SuiteFile("test-2-tracks-type-1.mid"),
                                    SuiteFile("test-all-gm-percussion.mid"), SuiteFile("test-sysex-7f-04-04-master-coarse-tuning.mid"),
                                    SuiteFile("test-running-status-sysex.mid"),
                                    SuiteFile("test-control-40-damper.mid")};
  const std::filesystem::path debian = ShortestDebianSong();
  ASSERT_FALSE(debian.empty()) << "install planetblupi-music-midi (scripts/packages.txt)";
  songs.push_back(debian.string());
  ScratchDir dir;
  for (size_t i = 0; i < songs.size(); ++i) {
    SCOPED_TRACE(songs[i]);
    ASSERT_TRUE(std::filesystem::exists(songs[i]));
    const std::string n = std::to_string(i);
    const PlayResult api = Play(dir, {songs[i]}, "api" + n + ".wav");
    const PlayResult mpu = Play(dir, {songs[i], "--via", "mpu"}, "mpu" + n + ".wav");
    ASSERT_EQ(api.code, 0) << api.err;
    ASSERT_EQ(mpu.code, 0) << mpu.err;
    ASSERT_TRUE(api.audio && mpu.audio);
    EXPECT_NEAR(mpu.audio->Seconds(), api.audio->Seconds(), 2 * kBlockSeconds + 1.0);
    const Comparison c = Compare(*api.audio, *mpu.audio);
    EXPECT_GT(c.windows, 50u);
    EXPECT_LE(c.mismatched * 100, c.windows) << c.mismatched << " of " << c.windows << " sounding blocks differ";
    EXPECT_NEAR(c.level_db, 0, 0.5);
    EXPECT_LE(std::abs(c.onset_s), kBlockSeconds);
  }
}

// Both paths end at the song's last sound plus the same tail: the MPU-401 path used to end when
// the DOS program did, up to a second early, and with no tail it cut the notes still sounding.
TEST(PlayerViaMpu, EndsWhereTheApiPathEndsWithNotesLeftToFade) {
  const std::filesystem::path debian = ShortestDebianSong();
  ASSERT_FALSE(debian.empty()) << "install planetblupi-music-midi (scripts/packages.txt)";
  ScratchDir dir;
  for (const std::string& song : {debian.string(), SuiteFile("test-c-major-scale.mid")}) {
    for (const char* tail : {"0", "300", "2000"}) {
      SCOPED_TRACE(song + " --tail-ms " + tail);
      const PlayResult api = Play(dir, {song, "--tail-ms", tail}, "api.wav");
      const PlayResult mpu = Play(dir, {song, "--tail-ms", tail, "--via", "mpu"}, "mpu.wav");
      ASSERT_EQ(api.code, 0) << api.err;
      ASSERT_EQ(mpu.code, 0) << mpu.err;
      ASSERT_TRUE(api.audio && mpu.audio);
      EXPECT_EQ(mpu.audio->frames(), api.audio->frames());
      // What sounds as the song's time runs out fades the same way on both paths.
      const size_t end = ReadSong(song).last_sound_us * api.audio->rate / 1000000 + 1;
      const size_t window = size_t(api.audio->rate * kBlockSeconds) * 4;
      for (size_t first = end; first + window <= api.audio->frames(); first += window) {
        const double a = Rms(*api.audio, first, first + window), m = Rms(*mpu.audio, first, first + window);
        if (a < kQuiet / 4 && m < kQuiet / 4) continue;
        EXPECT_NEAR(Db(m, a), 0, 3.0) << "at " << double(first) / api.audio->rate << " s";
      }
    }
  }
}

TEST(PlayerViaMpu, AnUnknownPathIsAUsageError) {
  ScratchDir dir;
  const PlayResult run = Play(dir, {SuiteFile("test-c-major-scale.mid"), "--via", "serial"});
  EXPECT_EQ(run.code, 2);
  EXPECT_FALSE(run.audio);
}

}  // namespace
}  // namespace qfm3play::e2e
