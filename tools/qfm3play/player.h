// The player's flow from command line to output file: read and check the input, hand it to a
// playback backend, write what comes back, and answer 0 only when the output is complete.
// The backend comes from a factory so the flow can be run without the simulated machine.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <span>

#include "tools/qfm3play/backend.h"
#include "tools/qfm3play/options.h"

namespace qfm3play {

enum class InputKind { kMidi, kWave, kUnknown };

// By content: an MThd header, or a RIFF container of type WAVE.
InputKind DetectInputKind(std::span<const uint8_t> head);

// A progress line on a terminal: it appears only once playback has taken a second, so short
// files never show one, and is redrawn at most four times a second.
class ProgressLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  ProgressLine(std::ostream& out, bool enabled, Clock clock = &std::chrono::steady_clock::now);
  void Update(uint64_t played_us, uint64_t total_us);
  void Finish();  // ends a line that was drawn

 private:
  std::ostream& out_;
  bool enabled_;
  Clock clock_;
  std::chrono::steady_clock::time_point start_{};
  std::chrono::steady_clock::time_point last_{};
  bool drawn_ = false;
};

using BackendFactory = std::function<std::unique_ptr<PlaybackBackend>(const PlayerOptions&)>;

// Runs the player as `qfm3play` with argv; messages go to `out` and `err`. The progress line
// is drawn only when `err_is_terminal` and not --quiet.
int RunPlayer(int argc, const char* const* argv, const BackendFactory& make_backend, std::ostream& out,
              std::ostream& err, bool err_is_terminal, ProgressLine::Clock clock = &std::chrono::steady_clock::now);

}  // namespace qfm3play
