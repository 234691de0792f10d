// Command-line parsing for the player. Usage errors end with exit status 2, before any file
// is touched.
#include "tools/qfm3play/options.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <map>
#include <sstream>
#include <utility>

namespace qfm3play {
namespace {

// The whole text has to be one decimal number. from_chars accepts no leading space or plus sign,
// and the end check turns down trailing characters: "12x" stops at the x and fails. 70000 fits in
// unsigned but not in 16 bits, so it is refused instead of being cut to 4464.
std::optional<uint16_t> ParseVolumeWord(std::string_view text) {
  unsigned value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failure != std::errc() || end != text.data() + text.size() || text.empty() || value > 0xFFFF) {
    return std::nullopt;
  }
  return uint16_t(value);
}

// Both the check on --via and the final lookup use this table, so a name added here is accepted
// and resolved together, though the help and error texts spell the names out separately.
const std::map<std::string, Via> kVias = {{"api", Via::kApi}, {"mpu", Via::kMpu}, {"sb", Via::kSb}};

}  // namespace

// Without a comma, find gives npos, substr takes the whole text and the one number serves both
// sides: "300" becomes 300,300. "5," fails on its empty right half, and "1,2,3" fails because the
// right half is "2,3".
std::optional<Volume> ParseVolume(const std::string& text) {
  const size_t comma = text.find(',');
  const auto left = ParseVolumeWord(std::string_view(text).substr(0, comma));
  const auto right = comma == std::string::npos ? left : ParseVolumeWord(std::string_view(text).substr(comma + 1));
  if (!left || !right) return std::nullopt;
  return Volume{*left, *right};
}

// The parser writes straight into the locals bound to it here, so they have to stay in place until
// parse() has returned. A failed parse returns with an exit code and text, and without options.
ParsedCommandLine ParseCommandLine(int argc, const char* const* argv) {
  PlayerOptions options;
  std::string volume;
  CLI::App app("Plays a MIDI or WAV file on the simulated PC and writes what the codec played to a WAV file.",
               "qfm3play");
  app.add_option("INPUT", options.input, "MIDI file (format 0, 1 or 2) or WAV file (8/16-bit PCM)")->required();
  app.add_option("-o,--output", options.output, "WAV file to write (16-bit stereo)")->required();
  app.add_option("--ini", options.ini_path, "SYSTEM.INI for the machine (default: built in)");
  app.set_version_flag("--version", std::string("qfm3play ") + QFM3_VERSION);
  // The option pointers are kept so that count() can tell, after parsing, whether the user gave
  // the option or its default stands.
  CLI::Option* rate = app.add_option("--rate", options.synth_rate, "synthesizer rate in Hz (MIDI input)")
                          ->check(CLI::IsMember({11025u, 22050u, 44100u}))
                          ->capture_default_str();
  CLI::Option* voices = app.add_option("--voices", options.voices, "synthesizer voices (MIDI input)")
                            ->check(CLI::IsMember({8u, 16u, 24u, 32u}))
                            ->capture_default_str();
  // Each takes effect as it is read, so that the last one given wins.
  CLI::Option* reverb = app.add_flag_callback("--reverb", [&options] { options.reverb = true; },
                                              "synthesizer reverb on (MIDI input; the default)")
                            ->trigger_on_parse();
  CLI::Option* no_reverb = app.add_flag_callback("--no-reverb", [&options] { options.reverb = false; },
                                                 "synthesizer reverb off (MIDI input)")
                               ->trigger_on_parse();
  // CLI11 reads an empty string from a check as acceptance. Since the text is tried with
  // ParseVolume here, the conversion after parsing cannot come back empty.
  CLI::Option* volume_option =
      app.add_option("--volume", volume, "volume 0..65535, or LEFT,RIGHT (not with --via sb)")
          ->check([](const std::string& text) { return ParseVolume(text) ? "" : "expected N or L,R with 0..65535"; });
  CLI::Option* tail = app.add_option("--tail-ms", options.tail_ms, "release tail after the last sound, in ms (MIDI input)")
                          ->check(CLI::Range(0u, kMaxTailMs))
                          ->capture_default_str();
  std::string via = "api";
  app.add_option("--via", via,
                 "how the input reaches the chip: api (a ring-3 program; the default), mpu (MIDI from a DOS "
                 "program on the MPU-401 ports) or sb (an 8-bit WAV from a DOS program on the Sound Blaster's DSP)")
      ->check([](const std::string& name) {
        // The check covers what the user types; the default "api" is itself a key of the table, so
        // the later at() finds an entry either way.
        return kVias.contains(name) ? std::string() : "'" + name + "' is none of api, mpu and sb";
      })
      ->option_text("api|mpu|sb");
  app.add_flag("-q,--quiet", options.quiet, "no progress, warnings or summary");

  ParsedCommandLine result;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 throws for --help and --version as well, with code 0. Passing string streams to exit()
    // captures their text for the caller to print. The many nonzero codes of CLI11 all become 2,
    // and its own error text in err is dropped for the one-line message below.
    std::ostringstream out, err;
    const int code = app.exit(e, out, err);
    result.exit_code = code == 0 ? 0 : 2;
    result.out = out.str();
    // Every line the tool writes starts with its name, a usage error too.
    if (code != 0) result.err = std::string("qfm3play: ") + e.what() + " (qfm3play --help shows the usage)\n";
    return result;
  }
  // Either reverb switch counts as giving the setting, whichever value won in the end.
  options.given = {rate->count() > 0, voices->count() > 0, reverb->count() + no_reverb->count() > 0,
                   volume_option->count() > 0, tail->count() > 0};
  // An empty string means that --volume was absent, as the check refuses an empty value;
  // options.volume then keeps its initial state.
  if (!volume.empty()) options.volume = *ParseVolume(volume);
  options.via = kVias.at(via);
  result.options = std::move(options);
  return result;
}

// Only reports: the options are left as they are. What counts is that an option was given, not its
// value, so --rate 44100 is named for a WAV file even if it equals the default.
std::vector<std::string> OptionsNotApplying(const PlayerOptions& options, bool wave_input) {
  std::vector<std::string> sentences;
  if (wave_input) {
    // With both reverb switches on the command line, the sentence names the one that took effect.
    const std::pair<bool, const char*> midi_only[] = {{options.given.rate, "--rate"},
                                                      {options.given.voices, "--voices"},
                                                      {options.given.reverb, options.reverb ? "--reverb" : "--no-reverb"},
                                                      {options.given.tail_ms, "--tail-ms"}};
    for (const auto& [given, name] : midi_only)
      if (given) sentences.push_back(std::string(name) + " applies to MIDI input only; it is ignored for a WAV file");
  }
  // Tested for either kind of input, so a WAV file with --rate, --volume and --via sb yields two
  // sentences.
  if (options.given.volume && options.via == Via::kSb) {
    sentences.push_back("--volume does not apply with --via sb (the DOS program plays at the DSP's level); it is ignored");
  }
  return sentences;
}

}  // namespace qfm3play
