// `qfm3play in.wav -o out.wav` on the simulated machine: the codec's output is the input frame
// for frame (after the ring's lead-in silence, scaled by the stream volume), in every format and
// at every codec rate; other rates are resampled at the right speed; bad files are refused.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <numbers>

#include "tests/tools/qfm3play/e2e_support.h"
#include "tools/qfm3play/resample.h"

namespace qfm3play::e2e {
namespace {

constexpr double kStreamVolume = 65535.0 / 65536;  // the default volume, 0xFFFF per channel

// A WAV file written with libsndfile; `raw` bytes go out as they are (8-bit unsigned data).
std::string WriteWav(const ScratchDir& dir, const std::string& name, int format, int channels, int rate,
                     const std::vector<int16_t>& samples, const Bytes& raw = {}) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  const std::string path = dir.File(name);
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_TRUE(file) << sf_strerror(nullptr);
  if (!file) return path;
  if (!raw.empty()) sf_write_raw(file, raw.data(), sf_count_t(raw.size()));
  if (!samples.empty()) sf_write_short(file, samples.data(), sf_count_t(samples.size()));
  sf_close(file);
  return path;
}

// Noise that never sits at zero (so where the input starts in the output is unambiguous) and
// differs between the channels, with both rails in it.
std::vector<int16_t> Noise16(size_t samples, uint32_t seed = 1) {
  std::vector<int16_t> out(samples);
  for (size_t i = 0; i < samples; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const int magnitude = 256 + int((seed >> 8) % 32512);
    out[i] = int16_t((seed >> 31) ? -magnitude : magnitude);
  }
  if (samples > 10) out[5] = 32767, out[8] = -32768;
  return out;
}

Bytes Noise8(size_t samples, uint32_t seed = 7) {
  Bytes out(samples);
  for (size_t i = 0; i < samples; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const uint8_t b = uint8_t(seed >> 24);
    out[i] = b == 128 ? 129 : b;
  }
  if (samples > 10) out[5] = 0, out[8] = 255;
  return out;
}

// What the codec must play for input sample i: 16-bit stereo, mono copied to both sides.
struct Expected {
  std::vector<int> samples;  // interleaved stereo, unscaled
  size_t frames() const { return samples.size() / 2; }
};

Expected ExpectedFrom16(const std::vector<int16_t>& in, int channels) {
  Expected e;
  for (size_t i = 0; i < in.size(); i += size_t(channels)) {
    e.samples.push_back(in[i]);
    e.samples.push_back(in[i + size_t(channels) - 1]);
  }
  return e;
}

Expected ExpectedFrom8(const Bytes& in, int channels) {
  Expected e;
  for (size_t i = 0; i < in.size(); i += size_t(channels)) {
    e.samples.push_back((int(in[i]) - 128) * 256);
    e.samples.push_back((int(in[i + size_t(channels) - 1]) - 128) * 256);
  }
  return e;
}

// The output is silence, then every expected frame scaled by the volume (±1), then silence.
void ExpectReproduced(const Audio& audio, const Expected& expected) {
  const auto start = FirstFrameAbove(audio, 0);
  ASSERT_TRUE(start) << "the output is silent";
  ASSERT_GE(audio.frames(), *start + expected.frames()) << "the output ends before the input does";
  size_t mismatches = 0, first_mismatch = 0;
  int worst = 0;
  for (size_t i = 0; i < 2 * expected.frames(); ++i) {
    const double want = expected.samples[i] * kStreamVolume;
    const double error = std::abs(audio.samples[2 * *start + i] - want);
    if (error > 1) {
      if (!mismatches++) first_mismatch = i / 2;
      worst = std::max(worst, int(error));
    }
  }
  EXPECT_EQ(mismatches, 0u) << "first at input frame " << first_mismatch << ", worst error " << worst;
  EXPECT_EQ(PeakAbs(audio, *start + expected.frames(), audio.frames()), 0) << "sound after the input's end";
  // The lead-in is the ring's silent start, and what follows is its silent run-out: short.
  EXPECT_LT(*start, audio.rate / 5) << "lead-in of " << *start << " frames";
  EXPECT_LT(audio.frames() - *start - expected.frames(), audio.rate / 2) << "trailing silence";
}

class WavePlayerTest : public testing::Test {
 protected:
  ScratchDir dir_;
};

TEST_F(WavePlayerTest, SixteenBitStereoAt44100IsReproduced) {
  const std::vector<int16_t> in = Noise16(2 * 44100);  // one second, several ring buffers
  const PlayResult run = Play(dir_, {WriteWav(dir_, "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, in)});
  ASSERT_EQ(run.code, 0) << run.err;
  ASSERT_TRUE(run.audio);
  EXPECT_EQ(run.audio->rate, 44100u);
  ExpectReproduced(*run.audio, ExpectedFrom16(in, 2));
}

// Each format at a different rate, and lengths that are not whole buffers or frames of 4 bytes.
TEST_F(WavePlayerTest, EightBitAndMonoComeOutAsTheCodecPlaysThem) {
  struct Case {
    const char* name;
    int channels, bits, rate;
    size_t frames;
  };
  const Case cases[] = {
      {"8-bit mono", 1, 8, 22050, 22050 + 333},
      {"8-bit stereo", 2, 8, 11025, 11025 + 77},
      {"16-bit mono", 1, 16, 44100, 30001},
      {"16-bit stereo", 2, 16, 8000, 8000 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t samples = c.frames * size_t(c.channels);
    std::string path;
    Expected expected;
    if (c.bits == 8) {
      const Bytes in = Noise8(samples);
      path = WriteWav(dir_, "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, c.channels, c.rate, {}, in);
      expected = ExpectedFrom8(in, c.channels);
    } else {
      const std::vector<int16_t> in = Noise16(samples);
      path = WriteWav(dir_, "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, c.channels, c.rate, in);
      expected = ExpectedFrom16(in, c.channels);
    }
    const PlayResult run = Play(dir_, {path});
    ASSERT_EQ(run.code, 0) << run.err;
    ASSERT_TRUE(run.audio);
    EXPECT_EQ(run.audio->rate, uint32_t(c.rate));
    ExpectReproduced(*run.audio, expected);
  }
}

TEST_F(WavePlayerTest, EveryCodecRatePlaysAtThatRateAndLength) {
  for (const uint32_t rate : kCodecRates) {
    SCOPED_TRACE(rate);
    const std::vector<int16_t> in = Noise16(2 * (rate / 4), rate);  // a quarter second
    const PlayResult run = Play(dir_, {WriteWav(dir_, "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, int(rate), in)});
    ASSERT_EQ(run.code, 0) << run.err;
    ASSERT_TRUE(run.audio);
    EXPECT_EQ(run.audio->rate, rate);
    EXPECT_EQ(run.err.find("resampling"), std::string::npos) << run.err;
    ExpectReproduced(*run.audio, ExpectedFrom16(in, 2));
  }
}

// The frequency of a steady tone over the middle of the sound, from its rising zero crossings.
double ToneHz(const Audio& audio) {
  const auto start = FirstFrameAbove(audio, 100);
  if (!start) return 0;
  size_t end = audio.frames();
  while (end > *start && std::abs(audio.left(end - 1)) <= 100) --end;
  const size_t from = *start + (end - *start) / 10, to = end - (end - *start) / 10;
  double first = -1, last = -1;
  size_t crossings = 0;
  for (size_t i = from + 1; i < to; ++i) {
    const double a = audio.left(i - 1), b = audio.left(i);
    if (a < 0 && b >= 0) {
      const double at = double(i - 1) + a / (a - b);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * audio.rate / (last - first) : 0;
}

TEST_F(WavePlayerTest, OtherRatesAreResampledToTheNearestAndKeepTheirSpeed) {
  struct Case {
    uint32_t rate, codec_rate;
  };
  const Case cases[] = {{12000, 11025}, {44000, 44100}, {96000, 48000}, {4000, 5512}};
  constexpr double kToneHz = 1000, kSeconds = 0.5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    ASSERT_EQ(NearestCodecRate(c.rate), c.codec_rate);
    const double tone = std::min(kToneHz, c.rate / 5.0);
    std::vector<int16_t> in;
    for (size_t i = 0; i < size_t(c.rate * kSeconds); ++i) {
      const int16_t s = int16_t(std::lround(16000 * std::sin(2 * std::numbers::pi * tone * double(i) / c.rate)));
      in.insert(in.end(), {s, s});
    }
    const PlayResult run = Play(dir_, {WriteWav(dir_, "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, int(c.rate), in)});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("resampling " + std::to_string(c.rate) + " Hz to " + std::to_string(c.codec_rate)),
              std::string::npos)
        << run.err;
    ASSERT_TRUE(run.audio);
    EXPECT_EQ(run.audio->rate, c.codec_rate);
    EXPECT_NEAR(ToneHz(*run.audio), tone, tone * 0.002);
    const auto start = FirstFrameAbove(*run.audio, 0);
    ASSERT_TRUE(start);
    size_t end = run.audio->frames();
    while (end > *start && run.audio->left(end - 1) == 0 && run.audio->right(end - 1) == 0) --end;
    EXPECT_NEAR(double(end - *start) / c.codec_rate, kSeconds, 0.005);
  }
}

TEST_F(WavePlayerTest, TheStreamVolumeScalesEachChannel) {
  const std::vector<int16_t> in = Noise16(2 * 4000);
  const std::string path = WriteWav(dir_, "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, in);
  const PlayResult run = Play(dir_, {path, "--volume", "32768,0"});
  ASSERT_EQ(run.code, 0) << run.err;
  ASSERT_TRUE(run.audio);
  const auto start = FirstFrameAbove(*run.audio, 0);
  ASSERT_TRUE(start);
  int worst = 0, right = 0;
  for (size_t i = 0; i < in.size() / 2; ++i) {
    worst = std::max(worst, int(std::abs(run.audio->left(*start + i) - in[2 * i] * 0.5)));
    right = std::max(right, std::abs(int(run.audio->right(*start + i))));
  }
  EXPECT_LE(worst, 1);
  EXPECT_EQ(right, 0);
}

// A 44-byte canonical header for 16-bit stereo at 22050 Hz, with the given field values.
Bytes WavHeader(uint32_t data_bytes, uint16_t format_tag = 1, uint16_t channels = 2, uint16_t bits = 16) {
  auto le = [](Bytes& b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  const uint32_t rate = 22050, block = channels * bits / 8;
  Bytes h = {'R', 'I', 'F', 'F'};
  le(h, 36 + data_bytes, 4);
  h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  le(h, 16, 4);
  le(h, format_tag, 2);
  le(h, channels, 2);
  le(h, rate, 4);
  le(h, rate * block, 4);
  le(h, block, 2);
  le(h, bits, 2);
  h.insert(h.end(), {'d', 'a', 't', 'a'});
  le(h, data_bytes, 4);
  return h;
}

// The level checks see clipping on both rails as the output clamps them: a run of the lowest
// input comes out at -32767, and the highest, through the default volume just below unity, at
// 32766, which is not full scale.
TEST_F(WavePlayerTest, ClippingCountsOnBothRailsAsTheOutputClampsThem) {
  struct Case {
    int16_t input;
    int16_t played;
    size_t run;
  };
  const Case cases[] = {{-32768, -32767, 40}, {-32766, -32766, 0}, {32767, 32766, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::vector<int16_t> samples(2 * 4000, 0);
    for (size_t frame = 1000; frame < 1040; ++frame) samples[2 * frame] = c.input;
    const PlayResult run = Play(dir_, {WriteWav(dir_, "rail.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 22050, samples)});
    ASSERT_EQ(run.code, 0) << run.err;
    ASSERT_TRUE(run.audio);
    int lowest = 0, highest = 0;
    for (size_t i = 0; i < run.audio->samples.size(); i += 2) {
      lowest = std::min<int>(lowest, run.audio->samples[i]);
      highest = std::max<int>(highest, run.audio->samples[i]);
    }
    EXPECT_EQ(c.input < 0 ? lowest : highest, c.played);
    EXPECT_EQ(LongestFullScaleRun(*run.audio), c.run);
  }
}

TEST_F(WavePlayerTest, BadFilesAreRefusedWithoutAnOutput) {
  struct Case {
    const char* name;
    std::string path;
    const char* says;  // part of the one-line reason
  };
  Bytes cut = WavHeader(40000);
  cut.resize(cut.size() + 1000, 0x11);
  Bytes garbage = {'R', 'I', 'F', 'F', 0x20, 0, 0, 0, 'W', 'A', 'V', 'E'};
  garbage.resize(64, 0xA5);
  Bytes adpcm = WavHeader(400, 2);
  adpcm.resize(adpcm.size() + 400, 0);
  const std::vector<int16_t> some = Noise16(600);
  const Case cases[] = {
      {"a cut data chunk", WriteInput(dir_, "cut.wav", cut), "damaged"},
      {"a header and garbage", WriteInput(dir_, "garbage.wav", garbage), "cannot read the WAV file"},
      {"only the RIFF magic", WriteInput(dir_, "magic.wav", {'R', 'I', 'F', 'F'}), "not a MIDI"},
      {"ADPCM", WriteInput(dir_, "adpcm.wav", adpcm), ""},
      {"floating point", WriteWav(dir_, "float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 22050, some),
       "floating point"},
      {"24-bit", WriteWav(dir_, "24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 22050, some), "24-bit"},
      {"three channels", WriteWav(dir_, "3ch.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3, 22050, some), "3 channels"},
      {"A-law", WriteWav(dir_, "alaw.wav", SF_FORMAT_WAV | SF_FORMAT_ALAW, 2, 22050, some), "A-law"},
      {"a missing file", dir_.File("absent.wav"), "cannot open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PlayResult run = Play(dir_, {c.path});
    EXPECT_NE(run.code, 0);
    EXPECT_FALSE(run.audio) << "an output was written";
    EXPECT_NE(run.err.find("qfm3play: " + c.path + ": "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  // Nothing beside the inputs: no temporary file left behind either.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_NE(entry.path().filename().string().rfind("out.wav", 0), 0u) << entry.path();
  }
}

// `--via sb`: a DOS program plays the file on the Sound Blaster's DSP by auto-init DMA, refilling
// a half of its buffer at each interrupt (in high-speed mode above a 23 kHz byte rate). A stereo
// file takes the mixer's stereo bit and a time constant of twice the frame rate. At a rate its time
// constant gives exactly, what the DSP played is the input frame for frame, left and right in
// place, then silence.
TEST_F(WavePlayerTest, ViaTheSoundBlasterEightBitIsPlayedByteForByte) {
  const struct {
    int channels, rate;
  } kCases[] = {{1, 8000}, {1, 10000}, {1, 15625}, {1, 20000}, {1, 31250},
                {2, 5000}, {2, 10000}, {2, 12500}, {2, 15625}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels at " << c.rate << " Hz");
    const size_t frames = size_t(c.rate) * 13 / 10;
    const Bytes in = Noise8(frames * size_t(c.channels), uint32_t(c.rate));
    const std::string path = WriteWav(dir_, "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, c.channels, c.rate, {}, in);
    const PlayResult run = Play(dir_, {path, "--via", "sb"});
    ASSERT_EQ(run.code, 0) << run.err;
    ASSERT_TRUE(run.audio);
    const Audio& audio = *run.audio;
    EXPECT_EQ(audio.rate, uint32_t(c.rate));
    const auto start = FirstFrameAbove(audio, 0);
    ASSERT_TRUE(start);
    EXPECT_LT(*start, size_t(c.rate) / 100) << "lead-in";
    ASSERT_GE(audio.frames(), *start + frames);
    const size_t right = c.channels == 2 ? 1 : 0;
    size_t mismatches = 0;
    for (size_t i = 0; i < frames; ++i) {
      const size_t at = i * size_t(c.channels);
      mismatches += audio.left(*start + i) != (int(in[at]) - 128) * 256;
      mismatches += audio.right(*start + i) != (int(in[at + right]) - 128) * 256;
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(PeakAbs(audio, *start + frames, audio.frames()), 0) << "sound after the input's end";
  }
}

// Each path takes the inputs it can play and says so for the others.
TEST_F(WavePlayerTest, ThePathsRefuseWhatTheyCannotPlay) {
  const std::string stereo16 = WriteWav(dir_, "s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, Noise16(1000));
  const std::string mono16 = WriteWav(dir_, "m16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, Noise16(1000));
  const std::string song = WriteInput(dir_, "song.mid", test::Smf(0, 500, {{0x00, 0x90, 60, 100, 0x83, 0x74, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00}}));
  const struct {
    std::string input;
    const char* via;
    const char* says;
  } cases[] = {
      {stereo16, "sb", "--via sb plays 8-bit mono or stereo WAV files"},
      {mono16, "sb", "8-bit mono"},
      {song, "sb", "plays WAV files"},
      {mono16, "mpu", "plays MIDI files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + " --via " + c.via);
    const PlayResult run = Play(dir_, {c.input, "--via", c.via});
    EXPECT_NE(run.code, 0);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_FALSE(run.audio);
  }
}

}  // namespace
}  // namespace qfm3play::e2e
