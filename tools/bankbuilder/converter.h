// Conversion of a General MIDI SoundFont into the synthesizer's bank: the choice of key zones,
// layers and waves within the bank's budgets, the making of 8-bit looped waves, and the mapping
// of tuning, level, pan, envelope and vibrato onto the bank's fields.
#pragma once
#include <string>

#include "tools/bankbuilder/bank_image.h"
#include "tools/bankbuilder/soundfont.h"

namespace bankbuilder {

struct ConvertLimits {
  int Instruments = 600;           // exactly this many records
  int FirstDrumInstrument = 553;   // drum key 35 -> the last record, 81 -> this one
  int MaxWaves = 310;
  int MaxPcmBytes = 1019124;
};

struct ConvertReport {
  int MelodicInstruments = 0, DrumInstruments = 0, LayeredKeys = 0, Waves = 0, PcmBytes = 0;
  int LoopsRepaired = 0, AttacksCut = 0, OneShots = 0;
  int LoopsTuned = 0;       // loops whose pitch was put on the wave's, or the wave's on theirs
  int PitchesMeasured = 0;  // waves whose stated pitch their sound lacks
  double WorstPitchCents = 0;  // largest error of a key from equal temperament, true wave pitch
};

// Builds the bank; false with a reason when the SoundFont cannot be fitted.
bool ConvertSoundFont(const SoundFont& font, const ConvertLimits& limits, BankImage& bank,
                      ConvertReport& report, std::string* why);

}  // namespace bankbuilder
