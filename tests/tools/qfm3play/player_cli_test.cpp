// `qfm3play` run as a user runs it: its version and usage, errors under its name, SYSTEM.INI
// files refused before the machine boots, and warnings for what the machine or the input has no
// use for, before playback fails for want of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/qfm3play/test_support.h"
#include "tests/tools/tool_process.h"
#include "tools/qfm3play/options.h"

namespace qfm3play {
namespace {

using qfm3_tools_test::EveryLineStartsWith;
using qfm3_tools_test::RunTool;
using qfm3_tools_test::ToolRun;
using test::Bytes;

// One note of 250 ms.
const Bytes kOneNote = test::Smf(0, 500, {{0x00, 0x90, 60, 100, 0x83, 0x74, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00}});

// An 8-bit mono WAV of `frames` frames at 8000 Hz.
Bytes Wav8(uint32_t frames) {
  // Appends the low n bytes of v, least significant first, as RIFF fields are stored: le(w, 8000,
  // 4) adds 0x40 0x1F 0x00 0x00.
  auto le = [](Bytes& b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  Bytes w = {'R', 'I', 'F', 'F'};
  // The RIFF size counts what follows this field: 4 bytes of WAVE, 24 of the fmt chunk with its
  // header, 8 of the data header, then one byte per frame.
  le(w, 36 + frames, 4);
  w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  // In order: chunk size 16, format 1 (PCM), 1 channel, 8000 frames/s, 8000 bytes/s, 1 byte per
  // frame, 8 bits. The two rates are equal because a frame is one byte.
  le(w, 16, 4), le(w, 1, 2), le(w, 1, 2), le(w, 8000, 4), le(w, 8000, 4), le(w, 1, 2), le(w, 8, 2);
  w.insert(w.end(), {'d', 'a', 't', 'a'});
  le(w, frames, 4);
  // A square wave around 128, the midpoint of unsigned 8-bit samples: ten frames at 88, ten at
  // 168, so a period is 20 frames, or 400 Hz.
  for (uint32_t i = 0; i < frames; ++i) w.push_back(uint8_t(128 + ((i / 10) % 2 ? 40 : -40)));
  return w;
}

// Runs the real executable against files in a scratch directory. GoogleTest builds a new fixture
// for each TEST_F, but the cases looped over inside one test share the directory, so what one case
// writes is there for the next.
class PlayerCli : public testing::Test {
 protected:
  std::string Input(const std::string& name, const Bytes& bytes) const {
    test::WriteFile(dir_.File(name), bytes);
    return dir_.File(name);
  }
  // The name is fixed, so each call replaces the text of the one before; a path returned earlier
  // then leads to the new text.
  std::string Ini(const std::string& text) const { return Input("system.ini", Bytes(text.begin(), text.end())); }
  ToolRun Play(std::vector<std::string> args) const { return RunTool(QFM3PLAY_EXE, args, dir_.path()); }
  // Looks for out.wav in the scratch directory, while the tests pass that name relative: this
  // relies on Play handing the same directory to RunTool.
  bool Wrote() const { return std::filesystem::exists(dir_.File("out.wav")); }

  test::ScratchDir dir_;
};

TEST_F(PlayerCli, VersionAndHelp) {
  const ToolRun version = Play({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, std::string("qfm3play ") + QFM3_VERSION + "\n");
  const ToolRun help = Play({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.err, "");
  for (const char* shown : {"--via api|mpu|sb", "api (a ring-3 program; the default)",
                            "--reverb                    synthesizer reverb on (MIDI input; the default)",
                            "--rate UINT:{11025,22050,44100}=22050", "--tail-ms UINT:UINT in [0 - 600000]=2000"})
    EXPECT_NE(help.out.find(shown), std::string::npos) << shown << "\n" << help.out;
  EXPECT_EQ(help.out.find("{false}"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("->"), std::string::npos) << help.out;
}

TEST_F(PlayerCli, CommandLineErrorsSayWhatUnderTheToolsName) {
  const std::string song = Input("song.mid", kOneNote);
  // `says` is the start of standard error, not all of it. The --rate case stops after the option's
  // name, which leaves the wording of the range error open.
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{}, "qfm3play: INPUT is required"},
      {{song}, "qfm3play: --output is required"},
      {{song, "-o", "out.wav", "--via", "serial"}, "qfm3play: --via: 'serial' is none of api, mpu and sb"},
      {{song, "-o", "out.wav", "--via", "1"}, "qfm3play: --via: '1' is none of api, mpu and sb"},
      {{song, "-o", "out.wav", "--rate", "1"}, "qfm3play: --rate: "},
      {{song, "-o", "out.wav", "--bogus"}, "qfm3play: The following argument was not expected: --bogus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const ToolRun run = Play(c.args);
    EXPECT_EQ(run.code, 2);
    // rfind with position 0 can match only at the start, so this is a "starts with" test that does
    // not scan the rest.
    EXPECT_EQ(run.err.rfind(c.says, 0), 0u) << run.err;
    EXPECT_TRUE(EveryLineStartsWith(run.err, "qfm3play: ")) << run.err;
    EXPECT_FALSE(Wrote());
  }
}

TEST_F(PlayerCli, SystemIniFilesThatCannotBeOneAreRefusedBeforePlaying) {
  const std::string song = Input("song.mid", kOneNote);
  // Each text breaks one limit only. The first is 13 + 1048576 bytes, just over the size limit,
  // but its lines are short; the second is about 5 KB in all, with a second line of 11 + 5000
  // characters.
  const struct {
    std::string text;
    const char* says;
  } cases[] = {
      {"[QFM3CV.DRV]\n" + std::string(1 << 20, '\n'), "system.ini: more than 1048576 bytes, too large for a SYSTEM.INI\n"},
      {"[QFM3CV.DRV]\r\nWSSAddress=" + std::string(5000, '5') + "\r\n", "system.ini: line 2 is longer than 4096 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const ToolRun run = Play({song, "-o", "out.wav", "--ini", Ini(c.text)});
    // A refused SYSTEM.INI exits with 1, unlike the 2 of a command-line error.
    EXPECT_EQ(run.code, 1);
    // The message must open with the file's full path; File("") gives the directory part, and the
    // name is matched by `says` below.
    EXPECT_EQ(run.err.rfind("qfm3play: " + dir_.File(""), 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_FALSE(Wrote());
  }
}

// The user learns what the machine did not take from SYSTEM.INI before the playback that fails
// for want of it, and which options the input has no use for.
TEST_F(PlayerCli, WarningsComeBeforePlaybackAndNameWhatIsIgnored) {
  const std::string song = Input("song.mid", kOneNote);
  const std::string wave = Input("in.wav", Wav8(4000));
  // `lines` follows the order of the messages, not of the file: SBInterupt is reported before
  // WSSAdress, though it is written after it. The same INI text appears with and without -q to
  // show that -q silences both the warnings and the closing "wrote" line.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string ini;
    int code;
    std::vector<const char*> lines;  // each a part of a line of standard error, in order
  } cases[] = {
      {"every line 2", {song}, "[QFM3CV.DRV]\nWSSInterrupt=2\nMPUInterrupt=2\nSBInterrupt=2\n", 1,
       {"warning: SYSTEM.INI [QFM3CV.DRV] WSSInterrupt=2: line 2 is none the codec can use; the codec is off",
        "warning: SYSTEM.INI [QFM3CV.DRV] MPUInterrupt=2", "warning: SYSTEM.INI [QFM3CV.DRV] SBInterrupt=2",
        "playback failed: the sound device has no codec"}},
      {"DMA 4", {wave, "--via", "sb"}, "[QFM3CV.DRV]\nSBDMA=4\n", 1,
       {"SBDMA=4: DMA channel 4 is none the Sound Blaster can use; the Sound Blaster is off",
        "playback failed: the sound device has no Sound Blaster"}},
      {"misspelled keys", {song, "-q"}, "[QFM3CV.DRV]\nWSSAdress=1\nSBInterupt=7\n", 0, {}},
      {"misspelled keys", {song}, "[QFM3CV.DRV]\nWSSAdress=1\nSBInterupt=7\n", 0,
       {"warning: SYSTEM.INI [QFM3CV.DRV] SBInterupt is not a key the driver knows; it is ignored",
        "warning: SYSTEM.INI [QFM3CV.DRV] WSSAdress is not a key the driver knows; it is ignored", "wrote"}},
      {"negative MPU base", {song, "--via", "mpu"}, "[QFM3CV.DRV]\nMPUAddress=-816\n", 0,
       {"MPUAddress=-816 is not a value the driver can take; the default is used", "wrote"}},
      {"MIDI options with a WAV file",
       {wave, "--rate", "44100", "--voices", "8", "--no-reverb", "--tail-ms", "0"}, "", 0,
       {"warning: --rate applies to MIDI input only; it is ignored for a WAV file",
        "warning: --voices applies to MIDI input only", "warning: --no-reverb applies to MIDI input only",
        "warning: --tail-ms applies to MIDI input only", "wrote"}},
      {"volume with --via sb", {wave, "--via", "sb", "--volume", "100"}, "", 0,
       {"warning: --volume does not apply with --via sb", "wrote"}},
      {"MIDI options with MIDI", {song, "--rate", "11025", "--reverb", "--tail-ms", "0", "--volume", "100"}, "", 0,
       {"wrote"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "out.wav"});
    // An empty `ini` means the case runs without --ini, not with an empty file.
    if (!c.ini.empty()) args.insert(args.end(), {"--ini", Ini(c.ini)});
    const ToolRun run = Play(args);
    EXPECT_EQ(run.code, c.code) << run.err;
    // The output exists exactly when the exit code is 0, so a failed playback must leave no
    // out.wav behind.
    EXPECT_EQ(Wrote(), c.code == 0);
    EXPECT_TRUE(EveryLineStartsWith(run.err, "qfm3play: ")) << run.err;
    // The exact line count catches warnings the case does not list; with no lines expected,
    // standard error must hold no newline.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), long(c.lines.size())) << run.err;
    // Each search starts where the last one matched, which enforces the order. After a miss `at`
    // is npos, so the remaining lines of the case fail too.
    size_t at = 0;
    for (const char* line : c.lines) {
      at = run.err.find(line, at);
      EXPECT_NE(at, std::string::npos) << line << "\n" << run.err;
    }
    // Without this, a case that fails after one that succeeded would find the earlier out.wav and
    // Wrote() would be true. Removing a file that is not there is no error.
    std::filesystem::remove(dir_.File("out.wav"));
  }
}

// --reverb and --no-reverb: the last one given wins, as with the one flag they once were.
TEST(PlayerOptions, TheLastReverbFlagWins) {
  const struct {
    std::vector<const char*> flags;
    bool reverb;
  } cases[] = {{{}, true}, {{"--no-reverb"}, false}, {{"--no-reverb", "--reverb"}, true}, {{"--reverb", "--no-reverb"}, false}};
  for (const auto& c : cases) {
    std::vector<const char*> argv = {"qfm3play", "in.mid", "-o", "out.wav"};
    argv.insert(argv.end(), c.flags.begin(), c.flags.end());
    // Parsed in this process, with no tool run; in.mid is never created, so the test needs parsing
    // to succeed without the input file.
    const ParsedCommandLine parsed = ParseCommandLine(int(argv.size()), argv.data());
    ASSERT_TRUE(parsed.options) << parsed.err;
    EXPECT_EQ(parsed.options->reverb, c.reverb) << testing::PrintToString(c.flags);
    // `given` tells a default from a choice: no flags and "--no-reverb --reverb" both leave reverb
    // on, but only the second counts as given.
    EXPECT_EQ(parsed.options->given.reverb, !c.flags.empty());
  }
}

}  // namespace
}  // namespace qfm3play
