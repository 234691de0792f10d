// Every property of a bank that the engine relies on without testing it at run time. The builder
// refuses to emit a bank with any problem; the tests run the same checks on hand-made banks.
#pragma once
#include <string>
#include <vector>

#include "tools/bankbuilder/bank_image.h"

namespace bankbuilder {

// Largest pitch error, beyond the engine's own rounding, that a pitched key may have.
inline constexpr double kPitchToleranceCents = 3.0;
// A release (and a drum voice left alone) must fall silent within this time.
inline constexpr double kMaxReleaseSeconds = 30.0;
// Velocity at which a note must still sound after the start phase.
inline constexpr int kSoftestCheckedVelocity = 16;
// Pitch-bend (+2 semitones) and vibrato (+100 cents) above a key's step that StepLimit serves.
inline constexpr double kStepHeadroom = 1.189207115002721;  // 2^(3/12)

// Largest DC that a held note may carry at its loudest, against full scale.
inline constexpr double kMaxHeldDcDecibels = -60.0;

// The problems found; empty when the bank is sound. Each names the record it concerns.
std::vector<std::string> CheckBank(const BankImage& bank);

// The shape of the synthesizer's built-in bank: 600 instruments, the drum kit on keys 35..81 as
// instruments 599 down to 553, at most 310 waves and 1019124 bytes of PCM.
inline constexpr uint32_t kBuiltinInstruments = 600;
inline constexpr uint32_t kBuiltinMaxWaves = 310;
inline constexpr uint32_t kBuiltinMaxPcmBytes = 1019124;
inline constexpr uint32_t kBuiltinFirstDrumInstrument = 553;
std::vector<std::string> CheckBuiltinShape(const BankImage& bank);

}  // namespace bankbuilder
