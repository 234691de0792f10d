// The player's command line: qfm3play INPUT -o OUTPUT.wav [options], parsed with CLI11.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/qfm3play/backend.h"

namespace qfm3play {

struct PlayerOptions {
  std::string input;
  std::string output;
  std::string ini_path;                   // empty: the machine's built-in SYSTEM.INI
  std::optional<std::string> system_ini;  // the text of ini_path, read before the machine boots
  uint32_t synth_rate = 22050;
  uint32_t voices = 24;
  bool reverb = true;
  std::optional<Volume> volume;  // none: each channel keeps the volume the driver gives it
  uint32_t tail_ms = 2000;
  Via via = Via::kApi;
  bool quiet = false;
  // Options the command line gave, so that those the input has no use for can be named.
  struct Given {
    bool rate = false, voices = false, reverb = false, volume = false, tail_ms = false;
  } given;
};

inline constexpr uint32_t kMaxTailMs = 600000;

struct ParsedCommandLine {
  std::optional<PlayerOptions> options;  // absent: do not play, exit with exit_code
  int exit_code = 0;                     // 0 after --help or --version, 2 after a usage error
  std::string out;                       // help or version text
  std::string err;                       // the usage error, starting with the tool's name
};

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv);

// One sentence for each option given that does not apply to the input: the synthesizer's options
// and the tail with a WAV file, the volume with --via sb.
std::vector<std::string> OptionsNotApplying(const PlayerOptions& options, bool wave_input);

// "N" for both channels or "L,R", each 0..65535.
std::optional<Volume> ParseVolume(const std::string& text);

}  // namespace qfm3play
