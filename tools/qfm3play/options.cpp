// Command-line parsing for the player. Usage errors end with exit status 2, before any file
// is touched.
#include "tools/qfm3play/options.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <map>
#include <sstream>

namespace qfm3play {
namespace {

std::optional<uint16_t> ParseVolumeWord(std::string_view text) {
  unsigned value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failure != std::errc() || end != text.data() + text.size() || text.empty() || value > 0xFFFF) {
    return std::nullopt;
  }
  return uint16_t(value);
}

}  // namespace

std::optional<Volume> ParseVolume(const std::string& text) {
  const size_t comma = text.find(',');
  const auto left = ParseVolumeWord(std::string_view(text).substr(0, comma));
  const auto right = comma == std::string::npos ? left : ParseVolumeWord(std::string_view(text).substr(comma + 1));
  if (!left || !right) return std::nullopt;
  return Volume{*left, *right};
}

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv) {
  PlayerOptions options;
  std::string volume;
  CLI::App app("Plays a MIDI or WAV file on the simulated PC and writes what the codec played to a WAV file.",
               "qfm3play");
  app.add_option("INPUT", options.input, "MIDI file (format 0, 1 or 2) or WAV file (8/16-bit PCM)")->required();
  app.add_option("-o,--output", options.output, "WAV file to write (16-bit stereo)")->required();
  app.add_option("--ini", options.ini_path, "SYSTEM.INI for the machine (default: built in)");
  app.add_option("--rate", options.synth_rate, "synthesizer rate in Hz")
      ->check(CLI::IsMember({11025u, 22050u, 44100u}))
      ->capture_default_str();
  app.add_option("--voices", options.voices, "synthesizer voices")
      ->check(CLI::IsMember({8u, 16u, 24u, 32u}))
      ->capture_default_str();
  app.add_flag("--reverb,!--no-reverb", options.reverb, "synthesizer reverb (default: on)");
  app.add_option("--volume", volume, "volume 0..65535, or LEFT,RIGHT")
      ->check([](const std::string& text) { return ParseVolume(text) ? "" : "expected N or L,R with 0..65535"; });
  app.add_option("--tail-ms", options.tail_ms, "release tail after the last sound, in ms")
      ->check(CLI::Range(0u, kMaxTailMs))
      ->capture_default_str();
  app.add_option("--via", options.via,
                 "how the input reaches the chip: api (a ring-3 program), mpu (MIDI from a DOS program on the "
                 "MPU-401 ports) or sb (an 8-bit mono WAV from a DOS program on the Sound Blaster's DSP)")
      ->transform(CLI::CheckedTransformer(
          std::map<std::string, Via>{{"api", Via::kApi}, {"mpu", Via::kMpu}, {"sb", Via::kSb}}))
      ->capture_default_str();
  app.add_flag("-q,--quiet", options.quiet, "no progress, warnings or summary");

  ParsedCommandLine result;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    std::ostringstream out, err;
    const int code = app.exit(e, out, err);
    result.exit_code = code == 0 ? 0 : 2;
    result.out = out.str();
    result.err = err.str();
    return result;
  }
  if (!volume.empty()) options.volume = *ParseVolume(volume);
  result.options = std::move(options);
  return result;
}

}  // namespace qfm3play
