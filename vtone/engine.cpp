// Engine lifecycle and API: the bank-loaded and started flags, the refusals of each state, the
// mapping of internal codes to results, and the per-start configuration that converts the bank's
// rate-dependent values for the output rate.
#include "vtone/engine.h"

#include <algorithm>
#include <limits>

namespace vtone {

uint32_t MulDiv(uint32_t a, uint32_t b, uint32_t divisor) {
  const uint64_t product = uint64_t(a) * b;
  // A zero divisor acts as an infinite quotient, except that a zero product still gives 0.
  if (divisor == 0) return product ? std::numeric_limits<uint32_t>::max() : 0;
  return uint32_t(std::min<uint64_t>(product / divisor, std::numeric_limits<uint32_t>::max()));
}

Engine::Engine(platform::Memory& memory) : mem_(memory), tables_(BuildFormulaTables()) {}

uint32_t Engine::SynthLoad(uint32_t bank) {
  // Loading replaces indexes and offsets with addresses in place, so a second pass over the same
  // bank would take those addresses for indexes.
  if (bank_loaded_) return SYNTH_ALREADY;
  if (BankInit(bank) != 0) return SYNTH_FAILED;
  bank_loaded_ = true;
  return SYNTH_OK;
}

uint32_t Engine::SynthStart(uint32_t rate, uint32_t voices) {
  if (!bank_loaded_) return SYNTH_WRONG_STATE;
  if (engine_started_) return SYNTH_ALREADY;
  // Anything else cannot be served by the 32 voice records; a rate of 0 has no pitch.
  if (!IsSupportedVoiceCount(voices) || rate == 0) return SYNTH_FAILED;
  EngineConfigure(rate, voices);
  engine_started_ = true;
  ever_started_ = true;
  return SYNTH_OK;
}

uint32_t Engine::SynthStop() {
  if (!engine_started_) return SYNTH_WRONG_STATE;
  if (state_.ActiveVoices > 0) return SYNTH_BUSY;
  // SynthRender tests ever_started_, not engine_started_, so it still calls RenderVoices after a
  // stop; mode 0 tells it to play nothing.
  state_.RenderMode = 0;
  engine_started_ = false;
  return SYNTH_OK;
}

uint32_t Engine::SynthReset() {
  if (!engine_started_) return SYNTH_WRONG_STATE;
  // Sounding voices fade through the fast release instead of being cut; channel settings stay as
  // they are.
  FastReleaseAll();
  pool_.ResetVoices(state_.VoiceCount);
  return SYNTH_OK;
}

uint32_t Engine::SynthShortMsg(uint32_t message) {
  if (!engine_started_) return SYNTH_WRONG_STATE;
  return ShortMessage(message) == 0 ? SYNTH_OK : SYNTH_FAILED;
}

uint32_t Engine::SynthLongMsg(uint32_t bytes, uint32_t count) {
  if (!engine_started_) return SYNTH_WRONG_STATE;
  LongMessage(bytes, count);
  return SYNTH_OK;
}

uint32_t Engine::SynthSetMode(uint32_t value) {
  if (!engine_started_) return SYNTH_WRONG_STATE;
  // Value 0 selects mode 1, no interpolation, and value 1 selects mode 2, linear.
  state_.RenderMode = uint8_t(value + 1);
  return SYNTH_OK;
}

uint32_t Engine::SynthSetSend(uint32_t value) {
  state_.SendEnable = uint16_t(value);
  return SYNTH_OK;
}

uint32_t Engine::SynthSetVolume(uint32_t value) {
  // Left is the low half: 0x40007FFF sets left to 32767 and right to 16384. The next start puts
  // both back to 0x7FFF.
  state_.MasterLeft = int32_t(value & 0xFFFF);
  state_.MasterRight = int32_t(value >> 16);
  return SYNTH_OK;
}

uint32_t Engine::SynthCheckPolyphony(uint32_t voices) const {
  return IsSupportedVoiceCount(voices) ? SYNTH_OK : SYNTH_FAILED;
}

void Engine::EngineInitState(uint32_t rate, uint32_t voices) {
  // Zeroing sets every voice to ENV_OFF and clears the send switch; channels_ lies outside this
  // state and survives a restart.
  state_ = EngineState{};
  state_.OutputRate = uint16_t(rate);
  state_.VoiceCount = uint8_t(voices);
  state_.RenderMode = 1;
  state_.MasterLeft = state_.MasterRight = 0x7FFF;
  state_.FastReleaseMul = 5;
}

void Engine::EngineConfigure(uint32_t rate, uint32_t voices) {
  EngineInitState(rate, voices);
  pool_.ResetVoices(int(voices));
  const auto& decay = DecayRow(int32_t(rate));
  const auto& attack = AttackRow(int32_t(rate));
  for (uint32_t i = 0; i < instrument_count_; ++i) {
    InstrumentRecord& in = Instrument(instruments_ + i * kInstrumentRecordBytes);
    // A root of 0 or more scales with the note: doubling the output rate doubles the divisor and
    // halves the step. A negative root is a fixed pitch whose negated quotient is the step:
    // -90316800 at 22050 gives -4096, one sample per frame. PitchRoot itself is kept, so each
    // start converts afresh.
    if (in.PitchRoot >= 0) {
      const WaveRecord& wave = Wave(uint32_t(in.Wave));
      in.PitchDivisor = int32_t(MulDiv(uint32_t(in.PitchRoot), rate, wave.SourceRate));
    } else {
      in.PitchDivisor = int32_t(int64_t(in.PitchRoot) / int64_t(rate));
    }
    // LoadBank clamped these four indexes to 0..15; SustainIndex was not, so SetUpLayer checks its
    // range.
    in.AttackMul = attack[in.AttackIndex];
    in.Decay1Mul = decay[in.Decay1Index];
    in.Decay2Mul = decay[in.Decay2Index];
    in.ReleaseMul = decay[in.ReleaseIndex];
    in.SustainSelect = in.SustainIndex;
  }
  current_lfo_row_ = &LfoRow(int32_t(rate));
  // Each control step serves one voice, so a full round takes about 10 ms: 44100 Hz with 24 voices
  // gives 441000 / 24000, or 18 frames. The minimum of 1 keeps SynthRender's catch-up loop finite.
  control_period_ = std::max<int32_t>(1, int32_t(int64_t(rate) * 10 / (int64_t(voices) * 1000)));
}

// Voices already off are skipped, since a release state would set them sounding again.
void Engine::FastReleaseAll() {
  for (int i = state_.VoiceCount - 1; i >= 0; --i)
    if (state_.Voices[i].EnvState != ENV_OFF) state_.Voices[i].EnvState = ENV_FAST_RELEASE;
}

}  // namespace vtone
