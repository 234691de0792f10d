// The engine's constant tables: the rate-class rows of envelope multipliers and LFO periods, the
// sustain, vibrato and tremolo tables (all as printed), and the pitch and gain tables that are
// defined by formulas and computed once, in double precision, when an engine is built.
#pragma once
#include <array>
#include <cstdint>

namespace vtone {

inline constexpr int kRateClasses = 5;

// Rate class 1..5: 1 + the number of thresholds 16000, 22050, 32000, 44100 at or below the rate.
constexpr int RateClass(int32_t rate) {
  return 1 + (rate >= 16000) + (rate >= 22050) + (rate >= 32000) + (rate >= 44100);
}

// Per-block envelope multipliers, fractions of 2^32; 0 = hold.
inline constexpr std::array<std::array<uint32_t, 16>, kRateClasses> DecayRows{{
    {0, 4290848668u, 4286733989u, 4278516466u, 4262127670u, 4229539138u, 4165092392u, 4039085388u,
     3798224712u, 3358933834u, 2626896953u, 1600603548u, 596496211u, 77886692u, 1412429u, 464u},
    {0, 4292128880u, 4289292341u, 4283624884u, 4272311751u, 4249775713u, 4205048992u, 4116971497u,
     3946192365u, 3625739874u, 3060789229u, 2175580942u, 1102022928u, 270994115u, 17098572u, 68070u},
    {0, 4292907488u, 4290848668u, 4286733989u, 4278515975u, 4262127670u, 4229531370u, 4165061782u,
     4038966566u, 3798224712u, 3358933834u, 2621934380u, 1600603548u, 578377729u, 77886692u,
     1412429u},
    {0, 4293547853u, 4292128880u, 4289292341u, 4283624546u, 4272311751u, 4249770335u, 4205027697u,
     4116888042u, 3946192365u, 3625739874u, 3056803722u, 2175580942u, 1078847007u, 270994115u,
     17098572u},
    {0, 4293937268u, 4292907488u, 4290848668u, 4286733743u, 4278515975u, 4262123756u, 4229515828u,
     4165000517u, 4038966566u, 3798224712u, 3355759588u, 2621934380u, 1576107049u, 578377729u,
     77886692u},
}};

// Per-block attack growth: the level grows by level x entry / 2^32.
inline constexpr std::array<std::array<uint32_t, 16>, kRateClasses> AttackRows{{
    {0, 58634383u, 116480605u, 229850135u, 447581064u, 848519442u, 1531495219u, 2522290428u,
     3572261774u, 4173359089u, 4291524066u, 4294964535u, 4294967295u, 4294967295u, 4294967295u,
     4294967295u},
    {0, 40489023u, 80604906u, 159730657u, 313650311u, 604395555u, 1125391816u, 1960798413u,
     3037124033u, 3926589712u, 4263371701u, 4294734865u, 4294967294u, 4294967295u, 4294967295u,
     4294967295u},
    {0, 29417939u, 58640622u, 116505227u, 229946011u, 447581064u, 849822568u, 1535693990u,
     2533151022u, 3572261774u, 4173359089u, 4291524066u, 4294966831u, 4294967295u, 4294967295u,
     4294967295u},
    {0, 20292449u, 40493340u, 80622017u, 159797862u, 313650311u, 605357150u, 1128710987u,
     1970661877u, 3037124033u, 3926589712u, 4263371701u, 4294899225u, 4294967294u, 4294967295u,
     4294967295u},
    {0, 14734243u, 29421080u, 58653104u, 116554502u, 229946011u, 448308494u, 852440810u,
     1544159546u, 2533151022u, 3572261774u, 4173359089u, 4293554866u, 4294966831u, 4294967295u,
     4294967295u},
}};

// LFO half-swing periods in 64-frame blocks, by LfoRate.
inline constexpr std::array<std::array<int32_t, 8>, kRateClasses> LfoRows{{
    {256, 21, 13, 10, 8, 7, 6, 6},
    {372, 30, 19, 14, 11, 10, 10, 8},
    {512, 42, 26, 20, 16, 14, 13, 12},
    {744, 61, 39, 29, 23, 21, 20, 17},
    {1025, 85, 53, 40, 33, 29, 27, 24},
}};

constexpr const std::array<uint32_t, 16>& DecayRow(int32_t rate) { return DecayRows[RateClass(rate) - 1]; }
constexpr const std::array<uint32_t, 16>& AttackRow(int32_t rate) { return AttackRows[RateClass(rate) - 1]; }
constexpr const std::array<int32_t, 8>& LfoRow(int32_t rate) { return LfoRows[RateClass(rate) - 1]; }

// Level x entry / 256 by SustainSelect: 3 dB steps below the peak.
inline constexpr std::array<uint32_t, 16> SustainAttenuation{256, 181, 127, 90, 63, 45, 31, 22,
                                                             15,  11,  7,   5,  3,  2,  1,  0};
inline constexpr std::array<int32_t, 8> VibratoDepthTable{0,      110690, 165969,  221184,
                                                          331415, 660930, 1314258, 2598731};
inline constexpr std::array<int32_t, 8> TremoloDepthTable{0, 455, 743, 935, 1127, 1511, 1895, 3048};

// Tables defined by formulas; see BuildFormulaTables for each.
struct FormulaTables {
  std::array<uint32_t, 128> NoteTable;     // frequency x 16 by key
  std::array<int32_t, 256> SemitoneRatio;  // ratio of i - 128 semitones, 1/4096
  std::array<int32_t, 128> FineRatio;      // ratio of i/128 semitone, 1/4096
  std::array<int32_t, 193> TremoloGain;    // gain in 1/256, a quarter up to unity
  std::array<int32_t, 200> VibratoRatio;   // ratio of i - 100 cents, 1/32768
};

FormulaTables BuildFormulaTables();

}  // namespace vtone
