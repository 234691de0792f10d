// A SoundFont reduced to what the converter uses: its samples as floating-point mono data and,
// for each preset, the zones with their generators already combined across the preset and
// instrument levels (key and velocity ranges, sample window and loop, tuning, envelope, pan).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bankbuilder {

struct SfSample {
  std::vector<float> Data;  // -1..1
  uint32_t Rate = 0;
};

struct SfZone {
  int KeyLow = 0, KeyHigh = 127, VelocityLow = 0, VelocityHigh = 127;
  int Sample = -1;                  // index into SoundFont::Samples
  uint32_t Start = 0, End = 0;      // sample window, frames
  uint32_t LoopStart = 0, LoopEnd = 0;
  bool Loops = false;               // sample mode 1 or 3
  int RootKey = 60;
  int PitchCorrection = 0;          // cents, from the sample header
  int CoarseTune = 0, FineTune = 0; // semitones, cents
  int ScaleTune = 100;              // cents per key
  int Attenuation = 0;              // centibels
  int Pan = 0;                      // -500 (left) .. 500 (right)
  int AttackTime = -12000, HoldTime = -12000, DecayTime = -12000;  // timecents
  int Sustain = 0;                  // centibels below the peak
  int ReleaseTime = -12000;         // timecents
  int VibratoLfoToPitch = 0, VibratoLfoFrequency = 0;  // cents, absolute cents
  int ModLfoToPitch = 0, ModLfoFrequency = 0;
};

struct SfPreset {
  int Bank = 0, Program = 0;
  std::string Name;
  std::vector<SfZone> Zones;
};

struct SoundFont {
  std::vector<SfSample> Samples;
  std::vector<SfPreset> Presets;
  const SfPreset* Find(int bank, int program) const;
};

// Reads a SoundFont 2 file; nullopt with a reason on failure.
std::optional<SoundFont> ReadSoundFont(const std::string& path, std::string* why);

}  // namespace bankbuilder
