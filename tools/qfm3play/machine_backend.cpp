// The player's backend on the simulated PC: boots it, acts as the card's ring-3 driver through
// the hardware driver's API and captures the codec's output.
#include "tools/qfm3play/backend.h"
#include "tools/qfm3play/options.h"

namespace qfm3play {
namespace {

class MachineBackend : public PlaybackBackend {
 public:
  bool PlayWave(const WaveInput&, const WaveOptions&, WaveSink&) override { return Unavailable(); }
  bool PlayMidi(const MidiSong&, const MidiOptions&, WaveSink&) override { return Unavailable(); }
  const std::string& error() const override { return error_; }

 private:
  bool Unavailable() {
    error_ = "the simulated machine has no wave or synthesizer path yet";
    return false;
  }
  std::string error_;
};

}  // namespace

std::unique_ptr<PlaybackBackend> MakeMachineBackend(const PlayerOptions&) {
  return std::make_unique<MachineBackend>();
}

}  // namespace qfm3play
