// `qfm3play song.mid -o out.wav` on the simulated machine: real General MIDI songs from Debian
// packages play without clipping and end at their last sound plus the tail; rests keep their
// length; broken files are refused clearly or play as far as they are valid, and never hang.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "tests/tools/qfm3play/e2e_support.h"

namespace qfm3play::e2e {
namespace {

using test::Smf;

// Installed by scripts/packages.txt (openttd-openmsx, planetblupi-music-midi, simutrans-data).
const char* const kSongDirs[] = {"/usr/share/games/openttd/baseset/openmsx", "/usr/share/planetblupi/music",
                                 "/usr/share/games/simutrans/music"};

std::vector<std::filesystem::path> DebianSongs() {
  std::vector<std::filesystem::path> songs;
  for (const char* dir : kSongDirs) {
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.path().extension() == ".mid") songs.push_back(entry.path());
  }
  std::sort(songs.begin(), songs.end());
  return songs;
}

// What a whole song's output came to, read in blocks (a long song is hundreds of megabytes).
struct SongStats {
  int code = -1;
  std::string err;
  uint32_t rate = 0;
  uint64_t frames = 0;
  double rms = 0;
  size_t longest_full_scale = 0;
  uint64_t end_us = 0;  // where the player's rule says the song ends
};

SongStats PlaySong(const ScratchDir& dir, const std::filesystem::path& song_path, size_t index) {
  SongStats stats;
  const std::string output = dir.File("song" + std::to_string(index) + ".wav");
  const std::string input = song_path.string();
  const char* argv[] = {"qfm3play", input.c_str(), "-o", output.c_str(), "--quiet"};
  std::ostringstream out, err;
  stats.code = RunPlayer(int(std::size(argv)), argv, MakeMachineBackend, out, err, false);
  stats.err = err.str();
  std::string error;
  const std::optional<MidiSong> song = ReadSmf(test::ReadFile(input), error);
  if (song) stats.end_us = PlaybackEndUs(*song, PlayerOptions{}.tail_ms);
  SF_INFO info{};
  SNDFILE* file = sf_open(output.c_str(), SFM_READ, &info);
  if (!file) return stats;
  stats.rate = uint32_t(info.samplerate);
  std::vector<int16_t> block(2 * 65536);
  double sum = 0;
  size_t run[2] = {0, 0};
  for (sf_count_t n; (n = sf_readf_short(file, block.data(), 65536)) > 0;) {
    for (sf_count_t i = 0; i < 2 * n; ++i) {
      const int16_t s = block[size_t(i)];
      sum += double(s) * s;
      size_t& r = run[i & 1];
      r = AtFullScale(s) ? r + 1 : 0;
      stats.longest_full_scale = std::max(stats.longest_full_scale, r);
    }
    stats.frames += uint64_t(n);
  }
  sf_close(file);
  std::filesystem::remove(output);
  stats.rms = stats.frames ? std::sqrt(sum / double(2 * stats.frames)) : 0;
  return stats;
}

TEST(DebianSongs, PlayWithoutClippingAndEndAtTheLastSoundPlusTheTail) {
  std::vector<std::filesystem::path> songs = DebianSongs();
  ASSERT_GE(songs.size(), 90u) << "install openttd-openmsx, planetblupi-music-midi and simutrans-data (scripts/packages.txt)";
  if (kSanitized) {
    // Seven hours of music would take minutes here: every fifth song, short and long ones alike.
    std::vector<std::filesystem::path> some;
    for (size_t i = 0; i < songs.size(); i += 5) some.push_back(songs[i]);
    songs.swap(some);
    std::cout << "sanitizer build: " << songs.size() << " of the songs\n";
  }
  ScratchDir dir;
  std::vector<SongStats> stats(songs.size());
  ParallelFor(songs.size(), [&](size_t i) { stats[i] = PlaySong(dir, songs[i], i); });
  for (size_t i = 0; i < songs.size(); ++i) {
    SCOPED_TRACE(songs[i].string());
    const SongStats& s = stats[i];
    ASSERT_EQ(s.code, 0) << s.err;
    EXPECT_EQ(s.rate, 22050u);
    EXPECT_GT(s.rms, 300) << "nearly silent";
    EXPECT_LE(s.longest_full_scale, 4u);
    // The output spans the song's time up to the last sound plus the 2 s tail, less the pipeline
    // delay of one ring block; stopping the synthesizer afterwards lets sounding releases finish.
    const double seconds = double(s.frames) / s.rate, end = s.end_us / 1e6;
    EXPECT_GE(seconds, end - 0.03);
    EXPECT_LE(seconds, end + 1.1);
  }
}

// A sampled instrument is in tune within 15 cents.
constexpr double kKeyTolerance = 0.15;

// Milliseconds as ticks: 500 ticks per quarter note at the default 120 beats per minute.
constexpr uint16_t kMsDivision = 500;

Bytes Vlq(uint32_t value) {
  Bytes out;
  PutVlq(out, value);
  return out;
}

class MidiPlayerTest : public testing::Test {
 protected:
  ScratchDir dir_;
};

// Neither a rest before the first note nor one in the middle (the mixer idles in both and the
// codec stops) shortens the song: the notes sound at their times.
TEST_F(MidiPlayerTest, RestsKeepTheirLength) {
  const Bytes track = test::Concat({Vlq(1500), {0x90, 60, 100}, Vlq(500), {0x80, 60, 64},  //
                                    Vlq(8000), {0x90, 67, 100}, Vlq(500), {0x80, 67, 64},  //
                                    {0x00, 0xFF, 0x2F, 0x00}});
  const PlayResult run = Play(dir_, {WriteInput(dir_, "rest.mid", Smf(0, kMsDivision, {track})), "--tail-ms", "500"});
  ASSERT_EQ(run.code, 0) << run.err;
  ASSERT_TRUE(run.audio);
  const Audio& audio = *run.audio;
  EXPECT_EQ(PeakAbs(audio, 0, audio.FrameAt(1'500'000)), 0) << "sound before the first note";
  const auto first = FirstFrameAbove(audio, 64);
  ASSERT_TRUE(first);
  EXPECT_NEAR(double(*first) / audio.rate, 1.5 + 0.021, 0.006);
  const auto second = FirstFrameAbove(audio, 64, audio.FrameAt(5'000'000));
  ASSERT_TRUE(second);
  EXPECT_NEAR(double(*second) / audio.rate, 10.0 + 0.021, 0.010);  // a restarted ring: a few ms more
  EXPECT_NEAR(KeyOf(PitchHz(audio, audio.FrameAt(10'150'000), audio.FrameAt(10'400'000))), 67, kKeyTolerance);
  // The last sound plus the tail, and what the releases need while the synthesizer stops.
  EXPECT_GE(audio.Seconds(), 11.0 - 0.03);
  EXPECT_LE(audio.Seconds(), 11.0 + 1.1);
}

// An idle track whose End of Track comes a minute after the music is trailing silence.
TEST_F(MidiPlayerTest, ALateEndOfTrackOnAnIdleTrackDoesNotExtendTheSong) {
  const Bytes music = test::Concat({{0x00, 0x90, 64, 100}, Vlq(400), {0x80, 64, 64}, {0x00, 0xFF, 0x2F, 0x00}});
  const Bytes idle = test::Concat({Vlq(60000), {0xFF, 0x2F, 0x00}});
  const PlayResult run =
      Play(dir_, {WriteInput(dir_, "late.mid", Smf(1, kMsDivision, {music, idle})), "--tail-ms", "1000"});
  ASSERT_EQ(run.code, 0) << run.err;
  ASSERT_TRUE(run.audio);
  EXPECT_GE(run.audio->Seconds(), 1.4 - 0.03);
  EXPECT_LE(run.audio->Seconds(), 1.4 + 1.1);
  EXPECT_GT(Rms(*run.audio, 0, run.audio->FrameAt(400'000)), 300);
}

// Controller 123 on a channel whose notes are held: nothing is heard after it but the reverb's
// tail, and without reverb nothing at all.
TEST_F(MidiPlayerTest, AllNotesOffSilencesHeldNotes) {
  const Bytes track = test::Concat({{0x00, 0xC0, 48}, {0x00, 0x90, 60, 100}, {0x00, 0x90, 64, 100},
                                    {0x00, 0x90, 67, 100}, Vlq(1000), {0xB0, 123, 0}, Vlq(1000),
                                    {0xB0, 7, 100}, {0x00, 0xFF, 0x2F, 0x00}});
  const std::string path = WriteInput(dir_, "off.mid", Smf(0, kMsDivision, {track}));
  for (const bool reverb : {false, true}) {
    SCOPED_TRACE(reverb ? "reverb" : "no reverb");
    const PlayResult run = Play(dir_, {path, "--tail-ms", "500", reverb ? "--reverb" : "--no-reverb"});
    ASSERT_EQ(run.code, 0) << run.err;
    ASSERT_TRUE(run.audio);
    const Audio& audio = *run.audio;
    const int held = PeakAbs(audio, audio.FrameAt(500'000), audio.FrameAt(1'000'000));
    EXPECT_GT(held, 3000) << "the chord is not held";
    // From the message plus the ring's delay (21 ms) and a 20 ms margin.
    const size_t after = audio.FrameAt(1'041'000);
    if (reverb) {
      EXPECT_LT(PeakAbs(audio, after, audio.frames()), held / 8);
      EXPECT_LT(PeakAbs(audio, audio.frames() - audio.rate / 5, audio.frames()), 32) << "the tail does not die away";
    } else {
      EXPECT_EQ(PeakAbs(audio, after, audio.frames()), 0);
    }
  }
}

// Files the reader cannot use are refused with the reason and leave no output; none takes long.
TEST_F(MidiPlayerTest, UnreadableFilesAreRefusedClearly) {
  const Bytes note = {0x00, 0x90, 60, 100, 0x60, 0x80, 60, 64, 0x00, 0xFF, 0x2F, 0x00};
  Bytes header_only = test::Header(0, 1, 96);
  Bytes short_header = header_only;
  short_header.resize(10);
  Bytes no_track = test::Concat({test::Header(0, 1, 96), test::Chunk("XFIL", note)});
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"a header without tracks", header_only},
      {"a cut header", short_header},
      {"only an unknown chunk", no_track},
      {"MThd and noise", test::Concat({{'M', 'T', 'h', 'd'}, Bytes(40, 0xEE)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteInput(dir_, "bad.mid", c.bytes);
    const auto began = std::chrono::steady_clock::now();
    const PlayResult run = Play(dir_, {path});
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    EXPECT_EQ(run.code, 1);
    EXPECT_FALSE(run.audio);
    EXPECT_NE(run.err.find("qfm3play: " + path + ": "), std::string::npos) << run.err;
  }
}

// Illegal bytes inside a valid track (system common and real-time status bytes, a stray data
// byte, a cut message) are skipped with a warning, and the notes around them play at pitch.
TEST_F(MidiPlayerTest, IllegalMessagesInsideAFileAreSkippedAndTheRestPlays) {
  const Bytes track = test::Concat({{0x00, 0xF4}, {0x00, 0x90, 60, 100}, Vlq(300), {0x80, 60, 64},  //
                                    {0x00, 0xF9}, {0x00, 0xFD},                                     //
                                    {0x00, 0x90, 64, 100}, Vlq(300), {0x80, 64, 64},               //
                                    {0x00, 0xF5}, {0x00, 0x90, 67, 100}, Vlq(300), {0x80, 67, 64},  //
                                    {0x00, 0xFF, 0x2F, 0x00}});
  const PlayResult run = Play(dir_, {WriteInput(dir_, "illegal.mid", Smf(0, kMsDivision, {track})), "--tail-ms", "300"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("illegal.mid: "), std::string::npos) << "no warning: " << run.err;
  ASSERT_TRUE(run.audio);
  const Audio& audio = *run.audio;
  const int keys[] = {60, 64, 67};
  for (int i = 0; i < 3; ++i) {
    const uint64_t at = uint64_t(i) * 300'000 + 21'000;
    EXPECT_NEAR(KeyOf(PitchHz(audio, audio.FrameAt(at + 75'000), audio.FrameAt(at + 225'000))), keys[i], kKeyTolerance) << i;
  }
}

// Damage anywhere in a real song: whatever the reader makes of it plays through or is refused,
// quickly, and success always comes with a complete output file.
TEST_F(MidiPlayerTest, DamagedSongsNeverHangOrPassForSuccessWithoutOutput) {
  const std::vector<std::filesystem::path> songs = DebianSongs();
  ASSERT_FALSE(songs.empty()) << "install openttd-openmsx (scripts/packages.txt)";
  const Bytes original = test::ReadFile(songs.front().string());
  ASSERT_GT(original.size(), 1000u);
  const size_t cases = kSanitized ? 6 : 24;
  std::vector<std::string> verdicts(cases);
  ParallelFor(cases, [&](size_t i) {
    Bytes damaged = original;
    uint32_t seed = uint32_t(i) * 2654435761u + 1;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    if (i % 3 == 0) {
      damaged.resize(14 + next() % (damaged.size() - 14));  // cut
    } else {
      for (int n = 0; n < 1 + int(i % 7); ++n) damaged[14 + next() % (damaged.size() - 14)] = uint8_t(next() >> 24);
    }
    const std::string name = "damaged" + std::to_string(i);
    const std::string path = WriteInput(dir_, name + ".mid", damaged);
    const auto began = std::chrono::steady_clock::now();
    // A short tail and the smallest machine: a damaged delta time may put a note hours away.
    const PlayResult run = Play(dir_, {path, "--quiet", "--tail-ms", "100", "--rate", "11025"}, name + ".wav");
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::ostringstream wrong;
    if (run.code != 0 && run.code != 1) wrong << "exit " << run.code << "; ";
    if (run.code == 0 && !run.audio) wrong << "success without an output; ";
    if (run.code != 0 && run.audio) wrong << "an output after a failure; ";
    if (run.code != 0 && run.err.find("qfm3play: ") == std::string::npos) wrong << "no reason given; ";
    if (took > 30) wrong << "took " << took << " s; ";
    verdicts[i] = wrong.str();
  });
  for (size_t i = 0; i < cases; ++i) EXPECT_EQ(verdicts[i], "") << "damaged song " << i;
}

}  // namespace
}  // namespace qfm3play::e2e
