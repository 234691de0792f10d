// The player's command line: qfm3play INPUT -o OUTPUT.wav [options], parsed with CLI11.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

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
};

inline constexpr uint32_t kMaxTailMs = 600000;

struct ParsedCommandLine {
  std::optional<PlayerOptions> options;  // absent: do not play, exit with exit_code
  int exit_code = 0;                     // 0 after --help, 2 after a usage error
  std::string out;                       // help text
  std::string err;                       // the usage error
};

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv);

// "N" for both channels or "L,R", each 0..65535.
std::optional<Volume> ParseVolume(const std::string& text);

}  // namespace qfm3play
