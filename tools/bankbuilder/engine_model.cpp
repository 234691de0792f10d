// Integer arithmetic exactly as note-on, the engine start and the renderer's envelope step do
// it; only the reference pitches are in floating point.
#include "tools/bankbuilder/engine_model.h"

#include <cmath>

#include "vtone/tables.h"

namespace bankbuilder {

// Predicts how a bank record will sound. One half turns PitchRoot, the wave's rate and the output
// rate into a divisor, then a playback step, then a frequency or an error in cents; the other
// moves a level through attack, two decays or a release, block by block. Both envelope functions
// start from the same velocity-squared peak and use the multiplier rows of the output rate.
// Nothing is kept between calls, so their order is free.
uint32_t NoteTableEntry(int key) {
  return uint32_t(std::floor(16.0 * 440.0 * std::pow(2.0, (key - 69) / 12.0)));
}

int32_t FineRatioEntry(int i) { return int32_t(std::floor(4096.0 * std::pow(2.0, i / 1536.0))); }

int32_t VibratoRatioEntry(int i) {
  return int32_t(std::floor(32768.0 * std::pow(2.0, (i - 100) / 1200.0)));
}

int64_t PitchDivisor(const vtone::InstrumentRecord& instrument, const vtone::WaveRecord& wave,
                     int32_t rate) {
  if (instrument.PitchRoot >= 0) {
    if (wave.SourceRate == 0) return 0;
    const uint64_t quotient = uint64_t(uint32_t(instrument.PitchRoot)) * uint32_t(rate) / wave.SourceRate;
    return quotient > INT32_MAX ? 0 : int64_t(quotient);
  }
  // A negative PitchRoot fixes the step for every key: -90316800 at 22050 Hz gives -4096, which
  // KeyStep negates to one source sample per output frame.
  return instrument.PitchRoot / rate;  // rounds towards zero, as the engine's signed division
}

std::optional<int64_t> KeyStep(const vtone::InstrumentRecord& instrument,
                               const vtone::WaveRecord& wave, int key, int32_t rate) {
  const int64_t divisor = PitchDivisor(instrument, wave, rate);
  if (instrument.PitchRoot >= 0) {
    // Zero covers a wave without a rate, a quotient beyond 32 bits signed and one rounded down to
    // nothing; the division below needs this check.
    if (divisor <= 0) return std::nullopt;
    // FineTune 128 selects FineRatio[0] above the key itself.
    return int64_t(FineRatioEntry(0)) * NoteTableEntry(key) / divisor;
  }
  const int64_t step = -divisor;
  if (step < 1) return std::nullopt;
  return step;
}

double SoundingHz(const vtone::InstrumentRecord& instrument, const vtone::WaveRecord& wave,
                  int key, int32_t rate) {
  const auto step = KeyStep(instrument, wave, key, rate);
  if (!step || wave.SourceRate == 0) return 0;
  const double samples_per_second = double(*step) / vtone::kPositionOne * rate;
  return samples_per_second / wave.SourceRate * (instrument.PitchRoot / 16.0);
}

double LoudestOutputPerByte(const vtone::InstrumentRecord& instrument) {
  constexpr int64_t kVelocity = 127, kChannelGain = 254;
  // With a VelocityGain of 1 the level is 32258, the shift leaves an amplitude of 125, and the
  // result is about 1.95.
  const int64_t level = 2 * kVelocity * kVelocity * instrument.VelocityGain;
  const int64_t amplitude = (level * kChannelGain) >> 16;
  return 2.0 * 256.0 * double(amplitude) / 32768.0;
}

double EqualTemperedHz(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

double CentsBetween(double hz, double reference_hz) { return 1200.0 * std::log2(hz / reference_hz); }

double EngineRoundingCents(int key, int64_t step) {
  const double table = std::fabs(CentsBetween(NoteTableEntry(key) / 16.0, EqualTemperedHz(key)));
  // The true step lies below step + 1, so this is an upper bound: about 0.42 cents at step 4096,
  // 0.85 at 2048. No step gives infinity, which fails any finite tolerance.
  return table + (step > 0 ? 1200.0 * std::log2(double(step + 1) / double(step)) : INFINITY);
}

namespace {

// Scales by multiplier / 2^32, rounding down, so a positive level always shrinks and repeated use
// reaches 0. The level must fit in 32 bits.
uint32_t HighProduct(int64_t level, uint32_t multiplier) {
  return uint32_t((uint64_t(uint32_t(level)) * multiplier) >> 32);
}

int64_t PeakLevel(const vtone::InstrumentRecord& instrument, int velocity) {
  return 2 * int64_t(instrument.VelocityGain) * velocity * velocity;
}

int64_t SustainLevel(const vtone::InstrumentRecord& instrument, int64_t peak) {
  const int32_t select = instrument.SustainIndex;
  // An index out of range means no attenuation here, whereas the other indices are clamped to
  // 0..15.
  if (select < 0 || select > 15) return peak;
  return (int64_t(vtone::SustainAttenuation[select]) * peak) >> 8;
}

int Clamp15(int32_t index) { return index < 0 ? 0 : index > 15 ? 15 : index; }

}  // namespace

EnvelopeRun RunEnvelope(const vtone::InstrumentRecord& instrument, int velocity, int32_t rate,
                        int64_t block_limit) {
  const auto& attack_row = vtone::AttackRow(rate);
  const auto& decay_row = vtone::DecayRow(rate);
  const uint32_t attack = attack_row[Clamp15(instrument.AttackIndex)];
  const uint32_t decay1 = decay_row[Clamp15(instrument.Decay1Index)];
  const uint32_t decay2 = decay_row[Clamp15(instrument.Decay2Index)];
  const int64_t peak = PeakLevel(instrument, velocity);
  const int64_t sustain = SustainLevel(instrument, peak);

  EnvelopeRun run;
  // Attack grows in proportion to the level, so a start of 0 can never rise and the run ends at
  // block 1.
  int64_t level = HighProduct(peak, attack);  // the start block
  run.Sounds = level > 0;
  enum { Attack, Decay1, Decay2 } state = Attack;
  for (int64_t block = 1; block <= block_limit; ++block) {
    if (level <= 0) {
      run.EndBlocks = block;
      return run;
    }
    switch (state) {
      case Attack:
        level += HighProduct(level, attack);
        if (level >= peak) {
          level = peak;
          run.AttackBlocks = block;
          state = peak <= sustain ? Decay2 : Decay1;
        }
        break;
      case Decay1:
        // A multiplier of 0 holds the level instead of silencing it.
        if (decay1 != 0) {
          level = HighProduct(level, decay1);
          if (level <= sustain) {
            level = sustain;
            state = Decay2;
          }
        } else if (level <= sustain) {
          state = Decay2;
        }
        break;
      case Decay2:
        if (decay2 != 0) level = HighProduct(level, decay2);
        break;
    }
  }
  return run;
}

int64_t ReleaseBlocks(const vtone::InstrumentRecord& instrument, int velocity, int32_t rate,
                      int64_t block_limit) {
  const uint32_t release = vtone::DecayRow(rate)[Clamp15(instrument.ReleaseIndex)];
  if (release == 0) return -1;
  int64_t level = PeakLevel(instrument, velocity);
  // Block 0 tests the peak itself; a peak of 8 halved each block passes 4, 2, 1, 0 and returns 4.
  for (int64_t block = 0; block <= block_limit; ++block) {
    if (level <= 0) return block;
    level = HighProduct(level, release);
  }
  return -1;
}

}  // namespace bankbuilder
