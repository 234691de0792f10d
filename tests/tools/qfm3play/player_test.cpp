// The player end to end with the test backend: inputs by content, options reaching the
// machine, the output file, error messages and exit codes, and the progress line.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <sstream>

#include "tests/tools/qfm3play/test_backend.h"
#include "tests/tools/qfm3play/test_support.h"
#include "tools/qfm3play/player.h"

namespace qfm3play::test {
namespace {

using namespace std::chrono_literals;

// What one in-process run leaves behind: the exit code RunPlayer returned and all the text it
// wrote to the two streams it was given.
struct RunResult {
  int code;
  std::string out;
  std::string err;
};

// A one-note song at 500 ticks per quarter note (a tick is a millisecond): C4 from 0 to 500 ms.
const Bytes kOneNote = Smf(0, 500, {{0x00, 0x90, 0x3C, 0x7F, 0x83, 0x74, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00}});

// Runs RunPlayer inside the test process, with files in a scratch directory and TestBackend in
// place of a real machine. A test prepares its inputs, calls Run, then reads what the backend
// noted in record_ and the file that Output loads.
class PlayerTest : public testing::Test {
 protected:
  // Takes the arguments without the program name, which is put in front here. A null clock means
  // the real steady clock.
  RunResult Run(std::vector<std::string> args, bool terminal = false, ProgressLine::Clock clock = nullptr) {
    args.insert(args.begin(), "qfm3play");
    std::vector<const char*> argv;
    // argv points into the strings of args, so args must not change from here until RunPlayer
    // returns.
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    std::ostringstream out, err;
    // The options are noted only when RunPlayer asks for a backend. A run that ends before that
    // leaves record_ as it was.
    auto factory = [this](const PlayerOptions& options) {
      record_.options = options;
      return std::make_unique<TestBackend>(record_, fail_after_frames_);
    };
    const int code = RunPlayer(int(argv.size()), argv.data(), factory, out, err, terminal,
                               clock ? clock : ProgressLine::Clock(&std::chrono::steady_clock::now));
    return {code, out.str(), err.str()};
  }

  std::string Input(const std::string& name, const Bytes& bytes) {
    WriteFile(dir_.File(name), bytes);
    return dir_.File(name);
  }

  // The samples are interleaved, so their number must be a multiple of channels. libsndfile
  // converts them to the format asked for, which is how 16-bit values also make the 8-bit and
  // float files.
  std::string WavInput(const std::string& name, int format, int channels, int rate, const std::vector<int16_t>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(dir_.File(name).c_str(), SFM_WRITE, &info);
    // With no handle to ask, sf_strerror(nullptr) gives the reason the last open failed.
    EXPECT_TRUE(file) << sf_strerror(nullptr);
    sf_write_short(file, samples.data(), sf_count_t(samples.size()));
    sf_close(file);
    return dir_.File(name);
  }

  // Reads the fixed name out.wav, so a test that calls this must have passed that path to -o.
  WaveInput Output() {
    WaveInput wave;
    std::string error;
    EXPECT_TRUE(ReadWav(dir_.File("out.wav"), wave, error)) << error;
    return wave;
  }

  // The index counts samples, not frames: in stereo, frame f has its left sample at 2 * f and its
  // right at 2 * f + 1. The bytes are little-endian, so 0x9C 0xFF gives 0xFF9C, which is -100.
  static int16_t Sample(const WaveInput& wave, size_t index) {
    return int16_t(wave.data[2 * index] | wave.data[2 * index + 1] << 8);
  }

  ScratchDir dir_;
  // Kept across several calls of Run in one test, so a test that must tell the runs apart has to
  // reset it.
  BackendRecord record_;
  // Left empty, playback runs to its end. The factory passes it on when the backend is made, so it
  // must be set before Run.
  std::optional<size_t> fail_after_frames_;
};

TEST_F(PlayerTest, MidiPlaysToTheLastSoundPlusTail) {
  // The note-off's delta 0x83 0x74 is a variable-length number, 3 * 128 + 116 = 500 ticks, so the
  // sound ends at 500 ms and the tail takes the output to 750 ms. That is 16537.5 frames, and the
  // half frame is dropped.
  const RunResult r = Run({Input("song.mid", kOneNote), "-o", dir_.File("out.wav"), "--tail-ms", "250"});
  ASSERT_EQ(r.code, 0) << r.err;
  const WaveInput wave = Output();
  EXPECT_EQ(wave.rate, 22050u);
  EXPECT_EQ(wave.channels, 2);
  // 750 ms at 22050 Hz.
  EXPECT_EQ(wave.frames(), 16537u);
  EXPECT_EQ(Sample(wave, 2 * 5512), TestBackend::kNoteLevel);  // 250 ms, left
  // Frame 13230 lies after the note-off at frame 11025, so the tail must already be silent here.
  EXPECT_EQ(Sample(wave, 2 * 13230 + 1), 0);                   // 600 ms, right
  EXPECT_NE(r.err.find("wrote"), std::string::npos) << r.err;
  EXPECT_EQ(dir_.EntryCount(), 2u) << "only the input and the output";
}

TEST_F(PlayerTest, DefaultsReachTheMachine) {
  ASSERT_EQ(Run({Input("song.mid", kOneNote), "-o", dir_.File("out.wav")}).code, 0);
  ASSERT_TRUE(record_.midi);
  EXPECT_EQ(record_.midi->synth_rate, 22050u);
  EXPECT_EQ(record_.midi->voices, 24u);
  EXPECT_TRUE(record_.midi->reverb);
  EXPECT_FALSE(record_.midi->volume) << "the synthesizer keeps the volume it opened with";
  // The note's end plus the default tail of two seconds, in microseconds.
  EXPECT_EQ(record_.midi->end_us, 500000u + 2000000u);
  // The note-on and the note-off; the end-of-track meta event is not counted.
  EXPECT_EQ(record_.midi_events, 2u);
  EXPECT_FALSE(record_.options.system_ini);
}

TEST_F(PlayerTest, OptionsReachTheMachine) {
  const std::string ini = Input("SYSTEM.INI", {'[', 'T', 'A', 'V', 'R', 'E', 'N', ']', '\n'});
  const RunResult r = Run({Input("song.mid", kOneNote), "-o", dir_.File("out.wav"), "--rate", "44100", "--voices",
                           "8", "--no-reverb", "--volume", "100,200", "--tail-ms", "0", "--ini", ini});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(record_.midi);
  EXPECT_EQ(record_.midi->synth_rate, 44100u);
  EXPECT_EQ(record_.midi->voices, 8u);
  EXPECT_FALSE(record_.midi->reverb);
  ASSERT_TRUE(record_.midi->volume);
  // The first number, for the left channel, goes in the low word and the second in the high word:
  // 200 * 65536 + 100 = 13107300.
  EXPECT_EQ(record_.midi->volume->dword(), 200u << 16 | 100u);
  EXPECT_EQ(record_.midi->end_us, 500000u);
  // The option carries the text of the file, not its path.
  EXPECT_EQ(record_.options.system_ini, "[TAVREN]\n");
  EXPECT_EQ(Output().rate, 44100u);
}

TEST_F(PlayerTest, VolumeForBothChannels) {
  ASSERT_EQ(Run({Input("song.mid", kOneNote), "-o", dir_.File("out.wav"), "--volume", "4096", "--reverb"}).code, 0);
  ASSERT_TRUE(record_.midi->volume);
  // A single number applies to both channels: 4096 is 0x1000, repeated in each word.
  EXPECT_EQ(record_.midi->volume->dword(), 0x10001000u);
  EXPECT_TRUE(record_.midi->reverb);
}

TEST_F(PlayerTest, WaveAtACodecRatePlaysAsItIs) {
  const std::vector<int16_t> samples = {100, -100, 200, -200, 300, -300};
  const RunResult r = Run({WavInput("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 32000, samples), "-o",
                           dir_.File("out.wav")});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(record_.wave);
  EXPECT_EQ(record_.wave->rate, 32000u);
  EXPECT_EQ(record_.wave->bits, 16);
  const WaveInput wave = Output();
  EXPECT_EQ(wave.rate, 32000u);
  ASSERT_EQ(wave.frames(), 3u);
  // The index runs over all six interleaved samples, so swapped channels would fail as well as
  // changed values.
  for (size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(Sample(wave, i), samples[i]) << i;
}

TEST_F(PlayerTest, WaveAtAnotherRateIsResampled) {
  const RunResult r = Run({WavInput("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 12000, std::vector<int16_t>(12000, 0)),
                           "-o", dir_.File("out.wav")});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(record_.wave);
  EXPECT_EQ(record_.wave->rate, 11025u);
  // The input is 8-bit, but after resampling the machine is given 16-bit samples.
  EXPECT_EQ(record_.wave->bits, 16);
  EXPECT_EQ(record_.wave->channels, 1);
  EXPECT_NE(r.err.find("resampling 12000 Hz to 11025 Hz"), std::string::npos) << r.err;
  EXPECT_EQ(Output().rate, 11025u);
}

TEST_F(PlayerTest, InputKindComesFromContentNotName) {
  ASSERT_EQ(Run({Input("song.wav", kOneNote), "-o", dir_.File("out.wav")}).code, 0);
  EXPECT_TRUE(record_.midi);
  // Forgets the first run, so what is checked next can only come from the second.
  record_ = {};
  ASSERT_EQ(Run({WavInput("sound.mid", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, {1, 2}), "-o", dir_.File("out.wav")}).code, 0);
  EXPECT_TRUE(record_.wave);
}

TEST_F(PlayerTest, WarningsAreShownUnlessQuiet) {
  // Running status across a meta event.
  const Bytes file = Smf(0, 500, {{0x00, 0x90, 0x3C, 0x7F, 0x00, 0xFF, 0x01, 0x00, 0x0A, 0x3E, 0x7F, 0x00, 0xFF, 0x2F, 0x00}});
  // After the empty text event FF 01 00 come a delta of 10 ticks and the data bytes 3E 7F with no
  // status byte. The Standard MIDI File format has meta events cancel running status, so reusing
  // 0x90 here earns a warning, yet the song still plays.
  const std::string input = Input("song.mid", file);
  const RunResult loud = Run({input, "-o", dir_.File("out.wav")});
  ASSERT_EQ(loud.code, 0) << loud.err;
  EXPECT_NE(loud.err.find("song.mid: track 1: uses running status"), std::string::npos) << loud.err;
  // Run as on a terminal, so --quiet has to hold back the progress line as well as the warning and
  // the closing message.
  const RunResult quiet = Run({input, "-o", dir_.File("out.wav"), "--quiet"}, true);
  ASSERT_EQ(quiet.code, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out, "");
}

TEST_F(PlayerTest, HelpExitsZero) {
  const RunResult r = Run({"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("Usage"), std::string::npos) << r.out;
  // Neither kind of playback was recorded, so help ended the run before anything was played.
  EXPECT_FALSE(record_.midi || record_.wave);
}

struct FailureCase {
  // Also becomes the last part of the test's name, so it must be unique and hold only letters,
  // digits and underscores.
  const char* name;
  std::vector<std::string> args;  // {in} and {out} stand for the input and output paths
  const char* input;              // which input: "midi", "float", "text", "empty", "bad-midi", "none"
  // In the table, 1 stands for a failure over files or playback and 2 for a mistake on the command
  // line.
  int code;
  // Only a part of the message, looked for anywhere in the error text.
  const char* error;
};

// PlayerTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PlayerFailureTest : public PlayerTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(PlayerFailureTest, FailsClearlyWithoutOutput) {
  const FailureCase& c = GetParam();
  // This file is never created. The kind "none" keeps the path, which gives MissingInput its
  // missing file.
  std::string in = dir_.File("missing.mid");
  const std::string kind = c.input;
  if (kind == "midi") in = Input("in.mid", kOneNote);
  if (kind == "text") in = Input("in.mid", {'n', 'o', 't', ' ', 'm', 'i', 'd', 'i'});
  if (kind == "empty") in = Input("in.mid", {});
  if (kind == "bad-midi") in = Input("in.mid", Header(1, 0, 96));
  if (kind == "float") in = WavInput("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 22050, std::vector<int16_t>(8, 0));
  // The whole output would be 2.5 s, about 55125 frames, so the stop comes with playback under way
  // and tests that a partial output is removed.
  if (std::string(c.name) == "BackendStopsMidway") fail_after_frames_ = 5000;
  std::vector<std::string> args;
  // The scratch paths are not known when the static table is built, so they are filled in here. A
  // placeholder must be the whole argument.
  for (const std::string& arg : c.args) args.push_back(arg == "{in}" ? in : arg == "{out}" ? dir_.File("out.wav") : arg);
  // Counted after the input is written and before the run, so any difference later is the player's
  // doing.
  const size_t entries_before = dir_.EntryCount();

  const RunResult r = Run(args);
  EXPECT_EQ(r.code, c.code);
  EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir_.File("out.wav")));
  EXPECT_EQ(dir_.EntryCount(), entries_before) << "a temporary file was left behind";
}

const FailureCase kFailureCases[] = {
    {"MissingInput", {"{in}", "-o", "{out}"}, "none", 1, "missing.mid: cannot open"},
    {"UnknownContent", {"{in}", "-o", "{out}"}, "text", 1, "not a MIDI (MThd) or WAV (RIFF WAVE) file"},
    {"EmptyInput", {"{in}", "-o", "{out}"}, "empty", 1, "in.mid: the file is empty"},
    {"UnreadableMidi", {"{in}", "-o", "{out}"}, "bad-midi", 1, "in.mid: the header declares no tracks"},
    {"UnsupportedWave", {"{in}", "-o", "{out}"}, "float", 1, "in.wav: unsupported WAV format"},
    {"MissingIni", {"{in}", "-o", "{out}", "--ini", "/nonexistent/SYSTEM.INI"}, "midi", 1, "SYSTEM.INI: cannot open"},
    {"IniIsADirectory", {"{in}", "-o", "{out}", "--ini", "/"}, "midi", 1, "/: is a directory"},
    {"InputIsADirectory", {"/", "-o", "{out}"}, "none", 1, "/: is a directory"},
    {"OutputDirectoryMissing", {"{in}", "-o", "/nonexistent/dir/out.wav"}, "midi", 1, "/nonexistent/dir/out.wav"},
    {"BackendStopsMidway", {"{in}", "-o", "{out}"}, "midi", 1, "playback failed: the test backend stopped on purpose"},
    {"NoOutputOption", {"{in}"}, "midi", 2, "output"},
    {"NoInput", {"-o", "{out}"}, "none", 2, "INPUT is required"},
    {"BadRate", {"{in}", "-o", "{out}", "--rate", "12345"}, "midi", 2, "--rate"},
    {"BadVoices", {"{in}", "-o", "{out}", "--voices", "12"}, "midi", 2, "--voices"},
    {"BadVolume", {"{in}", "-o", "{out}", "--volume", "65536"}, "midi", 2, "--volume"},
    {"BadVolumePair", {"{in}", "-o", "{out}", "--volume", "1,x"}, "midi", 2, "--volume"},
    {"BadTail", {"{in}", "-o", "{out}", "--tail-ms", "600001"}, "midi", 2, "--tail-ms"},
    {"UnknownOption", {"{in}", "-o", "{out}", "--loud"}, "midi", 2, "--loud"},
};

INSTANTIATE_TEST_SUITE_P(Cases, PlayerFailureTest, testing::ValuesIn(kFailureCases),
                         [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(ProgressLineTest, AppearsAfterASecondAndAtMostFourTimesASecond) {
  const auto origin = std::chrono::steady_clock::time_point{};
  auto now = origin;
  std::ostringstream out;
  // Made while now is still at origin, so the times in steps count from the line's creation. The
  // draw at 1250 ms comes exactly 250 ms after the one at 1000 ms, while 1100 and 1400 ms fall too
  // soon after a draw.
  ProgressLine line(out, true, [&now] { return now; });
  const std::pair<std::chrono::milliseconds, bool> steps[] = {
      {500ms, false}, {1000ms, true}, {1100ms, false}, {1250ms, true}, {1400ms, false}, {2000ms, true},
  };
  size_t drawn = 0;
  for (const auto& [at, expect_drawn] : steps) {
    now = origin + at;
    // The position in microseconds equals the elapsed time, so the last step, 2000 ms, reports
    // 2000000 of 4000000, or 50%.
    line.Update(uint64_t(at.count()) * 1000, 4000000);
    const std::string text = out.str();
    // Each drawing starts with one carriage return, and out keeps all the text, so the count is of
    // drawings so far.
    const size_t lines = size_t(std::count(text.begin(), text.end(), '\r'));
    EXPECT_EQ(lines, drawn + (expect_drawn ? 1 : 0)) << at.count() << " ms";
    // Takes the actual count, not the expected one, so one wrong step does not make the later ones
    // fail too.
    drawn = lines;
  }
  EXPECT_NE(out.str().find("2.0 s of 4.0 s (50%)"), std::string::npos) << out.str();
  line.Finish();
  EXPECT_EQ(out.str().back(), '\n');
}

TEST_F(PlayerTest, ProgressOnlyOnATerminalAndNotWhenQuiet) {
  // The fake clock moves 100 ms at every reading, so a long song draws the line.
  auto now = std::chrono::steady_clock::time_point{};
  // Captured by reference, so time runs on through all three runs. Ten readings make up the second
  // that must pass before the line first appears.
  auto clock = [&now] { return now += 100ms; };
  const std::string input = Input("song.mid", kOneNote);
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{input, "-o", dir_.File("out.wav")}, true},
      {{input, "-o", dir_.File("out.wav"), "-q"}, true},
      {{input, "-o", dir_.File("out.wav")}, false},
  };
  for (const auto& [args, terminal] : cases) {
    const RunResult r = Run(args, terminal, clock);
    ASSERT_EQ(r.code, 0) << r.err;
    const bool shown = r.err.find('\r') != std::string::npos;
    // Looks only at the last argument, so -q has to stay at the end of its case.
    const bool quiet = args.back() == "-q";
    EXPECT_EQ(shown, terminal && !quiet) << r.err;
  }
}

}  // namespace
}  // namespace qfm3play::test
