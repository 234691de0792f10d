// The engine's arithmetic that the bank has to satisfy, restated independently of the engine:
// how a key's playback step follows from PitchRoot at an output rate, and how the envelope
// multipliers move a voice's level block by block, so the builder can test its choices.
#pragma once
#include <cstdint>
#include <optional>

#include "vtone/bank_format.h"

namespace bankbuilder {

// The output rates the synthesizer runs at.
inline constexpr int32_t kOutputRates[] = {11025, 22050, 44100};
inline constexpr int32_t kLowestOutputRate = 11025;

// Frequency x 16 by key, floor(16 x 440 x 2^((key - 69) / 12)), as the engine's note table.
uint32_t NoteTableEntry(int key);
// floor(4096 x 2^(i / 1536)).
int32_t FineRatioEntry(int i);
// floor(32768 x 2^((i - 100) / 1200)): the vibrato's largest ratio is entry 199.
int32_t VibratoRatioEntry(int i);

// PitchDivisor at an output rate; 0 means the instrument cannot be played at that rate.
int64_t PitchDivisor(const vtone::InstrumentRecord& instrument, const vtone::WaveRecord& wave,
                     int32_t rate);

// The note-on step of a key without tuning or bend (20.12), or nullopt when note-on would not
// compute one (divisor 0, or a fixed step below 1).
std::optional<int64_t> KeyStep(const vtone::InstrumentRecord& instrument,
                               const vtone::WaveRecord& wave, int key, int32_t rate);

// Pitch that a key sounds at, in Hz, taking the wave's pitch to be PitchRoot / 16.
double SoundingHz(const vtone::InstrumentRecord& instrument, const vtone::WaveRecord& wave,
                  int key, int32_t rate);

// Equal temperament, A4 = 440 Hz.
double EqualTemperedHz(int key);
double CentsBetween(double hz, double reference_hz);
// The part of a key's pitch error that no PitchRoot can remove: the note table's rounding down
// and the step's rounding down to 1/4096 sample.
double EngineRoundingCents(int key, int64_t step);

// Envelope over 64-frame blocks at an output rate, from the note-on level of a velocity.
struct EnvelopeRun {
  bool Sounds = false;          // the start phase leaves a level above 0
  int64_t AttackBlocks = -1;    // blocks until the peak, -1 if never (within the limit)
  int64_t EndBlocks = -1;       // blocks until the level reaches 0 without note-off, -1 if never
};
EnvelopeRun RunEnvelope(const vtone::InstrumentRecord& instrument, int velocity, int32_t rate,
                        int64_t block_limit);
// Blocks that a release from the peak level of a velocity takes to reach 0, -1 if never.
int64_t ReleaseBlocks(const vtone::InstrumentRecord& instrument, int velocity, int32_t rate,
                      int64_t block_limit);

// What one unit of a sample byte held at a note's loudest comes to in the 16-bit output: the peak
// level of velocity 127 at a channel gain of 254 (volume and expression 127), through the
// interpolating renderer and the output's doubling.
double LoudestOutputPerByte(const vtone::InstrumentRecord& instrument);

}  // namespace bankbuilder
