// WAV input and output: the formats read byte for byte, the formats and damage refused, and an
// output that appears under its name only when complete.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>

#include "tests/tools/qfm3play/test_support.h"
#include "tools/qfm3play/wav_io.h"

namespace qfm3play::test {
namespace {

// Writes a file through libsndfile with `samples` as 16-bit values; it converts to `format`.
void WriteTestWav(const std::string& path, int format, int channels, int rate, const std::vector<int16_t>& samples) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  // A failed assertion leaves only this helper, not the test that called it; the test then goes on
  // to its own checks. With no file handle, sf_strerror reports why the open failed.
  ASSERT_TRUE(file) << sf_strerror(nullptr);
  // The count is in samples, not frames, so it must be a multiple of the channel count.
  EXPECT_EQ(sf_write_short(file, samples.data(), sf_count_t(samples.size())), sf_count_t(samples.size()));
  // Closing completes the header and flushes the data, so it must come before the file is read
  // back.
  sf_close(file);
}

// Both 16-bit extremes and small steps around zero. The first five values have a low byte of 0, so
// they survive the reduction to 8 bits exactly. Six samples divide evenly into mono and stereo
// frames.
const std::vector<int16_t> kRamp = {-32768, -256, 0, 256, 512, 32767};

struct FormatCase {
  const char* name;
  int format;
  int channels;
  int rate;
  uint16_t bits;
  Bytes data;  // what the reader must hold for kRamp
};

class WavReadTest : public testing::TestWithParam<FormatCase> {};

TEST_P(WavReadTest, ReadsBytesAsTheWaveStreamTakesThem) {
  const FormatCase& c = GetParam();
  ScratchDir dir;
  WriteTestWav(dir.File("in.wav"), c.format, c.channels, c.rate, kRamp);
  WaveInput wave;
  std::string error;
  ASSERT_TRUE(ReadWav(dir.File("in.wav"), wave, error)) << error;
  EXPECT_EQ(wave.rate, uint32_t(c.rate));
  EXPECT_EQ(wave.channels, c.channels);
  EXPECT_EQ(wave.bits, c.bits);
  // The bytes are compared raw: the reader must keep the file's own sample encoding, 8-bit data
  // included, and convert nothing.
  EXPECT_EQ(wave.data, c.data);
  EXPECT_EQ(wave.frames(), kRamp.size() / size_t(c.channels));
}

const Bytes kRamp8 = {0x00, 0x7F, 0x80, 0x81, 0x82, 0xFF};  // the top byte, offset by 0x80
// Low byte first: -32768 is 0x8000 and is stored as 00 80.
const Bytes kRamp16 = {0x00, 0x80, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0xFF, 0x7F};

// Must stay below kRamp8 and kRamp16. Globals of one source file are initialised in order, and the
// entries copy those vectors.
const FormatCase kFormatCases[] = {
    {"Unsigned8Mono", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000, 8, kRamp8},
    {"Unsigned8Stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 11025, 8, kRamp8},
    {"Signed16Mono", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 12345, 16, kRamp16},
    {"Signed16Stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 16, kRamp16},
    {"Extensible16Stereo", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 2, 48000, 16, kRamp16},
};

// The names become part of the test names, so GoogleTest needs them unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Formats, WavReadTest, testing::ValuesIn(kFormatCases),
                         [](const testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

struct RefusalCase {
  const char* name;
  int format;
  int channels;
  const char* error;
};

class WavRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(WavRefusalTest, RefusesWithMessage) {
  const RefusalCase& c = GetParam();
  ScratchDir dir;
  // Twelve samples fill whole frames for one, two and three channels alike, so the refusal cannot
  // come from a partial frame.
  WriteTestWav(dir.File("in.wav"), c.format, c.channels, 22050, std::vector<int16_t>(12, 100));
  WaveInput wave;
  std::string error;
  EXPECT_FALSE(ReadWav(dir.File("in.wav"), wave, error));
  EXPECT_NE(error.find(c.error), std::string::npos) << error;
}

// Each text is only a part of the expected message. The last case puts AIFF content into a file
// named in.wav, so the refusal has to come from the content, not from the extension.
const RefusalCase kRefusalCases[] = {
    {"Float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, "floating point"},
    {"Pcm24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, "24-bit"},
    {"ThreeChannels", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3, "3 channels"},
    {"Adpcm", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1, "ADPCM"},
    {"NotWav", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, "not a WAV file"},
};

INSTANTIATE_TEST_SUITE_P(Formats, WavRefusalTest, testing::ValuesIn(kRefusalCases),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(WavDamageTest, DamagedAndMissingFilesAreRefused) {
  ScratchDir dir;
  WriteTestWav(dir.File("good.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 22050, std::vector<int16_t>(2000, 7));
  const Bytes good = ReadFile(dir.File("good.wav"));
  // 2000 samples take 4000 bytes. Cutting 1000 off the end leaves the header promising 4000 with
  // only 3000 present, the two numbers the message must give.
  WriteFile(dir.File("cut.wav"), Bytes(good.begin(), good.end() - 1000));
  // A valid RIFF/WAVE start followed by 40 bytes that form no format chunk, so checking the first
  // twelve bytes is not enough to accept a file.
  WriteFile(dir.File("garbage.wav"), Concat({{'R', 'I', 'F', 'F', 0x40, 0, 0, 0, 'W', 'A', 'V', 'E'}, Bytes(40, 0xEE)}));
  const std::pair<std::string, const char*> cases[] = {
      {dir.File("cut.wav"), "damaged: it holds 3000 of the 4000 bytes"},
      {dir.File("garbage.wav"), "cannot read the WAV file"},
      {dir.File("missing.wav"), "cannot read the WAV file"},
  };
  for (const auto& [path, expected] : cases) {
    WaveInput wave;
    std::string error;
    EXPECT_FALSE(ReadWav(path, wave, error)) << path;
    EXPECT_NE(error.find(expected), std::string::npos) << path << ": " << error;
  }
}

TEST(WavWriterTest, RoundTripInSeveralWrites) {
  ScratchDir dir;
  const std::string target = dir.File("out.wav");
  std::vector<int16_t> frames;
  // Neighbouring samples always differ, so a lost or repeated one shows. The ramp climbs by 21
  // from -30000 to 32748 at i = 2988, then wraps: 32769 is stored as -32767.
  for (int i = 0; i < 3000; ++i) frames.push_back(int16_t(i * 21 - 30000));
  WavWriter writer;
  ASSERT_TRUE(writer.Open(target, 37800)) << writer.error();
  ASSERT_TRUE(writer.Write(std::span(frames).first(1000))) << writer.error();
  // The output is stereo, so the split at sample 1000 falls between frames: 500 in the first write
  // and 1000 in the second.
  ASSERT_TRUE(writer.Write(std::span(frames).subspan(1000))) << writer.error();
  EXPECT_FALSE(std::filesystem::exists(target)) << "visible before Commit";
  ASSERT_TRUE(writer.Commit()) << writer.error();
  // A single entry means that no temporary file is left beside the target.
  EXPECT_EQ(dir.EntryCount(), 1u);

  WaveInput wave;
  std::string error;
  ASSERT_TRUE(ReadWav(target, wave, error)) << error;
  EXPECT_EQ(wave.rate, 37800u);
  EXPECT_EQ(wave.channels, 2);
  EXPECT_EQ(wave.bits, 16);
  ASSERT_EQ(wave.data.size(), frames.size() * 2);
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(int16_t(wave.data[2 * i] | wave.data[2 * i + 1] << 8), frames[i]) << "sample " << i;
  }
}

TEST(WavWriterTest, AbandonedOutputLeavesTheOldFileAlone) {
  ScratchDir dir;
  const std::string target = dir.File("out.wav");
  WriteFile(target, {'o', 'l', 'd'});
  {
    // The writer goes out of scope without Commit, so its destructor has to discard what was
    // written. The checks must stay outside this block to see the result.
    WavWriter writer;
    ASSERT_TRUE(writer.Open(target, 22050)) << writer.error();
    ASSERT_TRUE(writer.Write(std::vector<int16_t>(400, 1)));
  }
  EXPECT_EQ(ReadFile(target), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(dir.EntryCount(), 1u) << "the temporary file was left behind";
}

TEST(WavWriterTest, FailuresLeaveNoFile) {
  ScratchDir dir;
  {
    WavWriter writer;
    EXPECT_FALSE(writer.Open(dir.File("no-such-dir/out.wav"), 22050));
    EXPECT_NE(writer.error().find("no-such-dir/out.wav"), std::string::npos) << writer.error();
    // Writing after a failed Open must report failure and create nothing.
    EXPECT_FALSE(writer.Write(std::vector<int16_t>(2, 0)));
  }
  {
    // A directory is refused before anything is written, not by the rename at the end.
    std::filesystem::create_directory(dir.File("taken"));
    WavWriter writer;
    EXPECT_FALSE(writer.Open(dir.File("taken"), 22050));
    EXPECT_NE(writer.error().find("taken: is a directory"), std::string::npos) << writer.error();
    EXPECT_FALSE(writer.Write(std::vector<int16_t>(8, 0)));
  }
  // The one entry is the directory made above, so neither failed Open left a file behind.
  EXPECT_EQ(dir.EntryCount(), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("taken")));
}

}  // namespace
}  // namespace qfm3play::test
