// The checks walk the maps to learn which keys reach which instrument, because the step and
// pitch properties only matter for keys that note-on can play.
#include "tools/bankbuilder/bank_check.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <set>
#include <utility>

#include "tools/bankbuilder/engine_model.h"

namespace bankbuilder {
namespace {

// Formats messages into a vector that the caller owns and that must outlive this object. Adding a
// problem does not stop a check, so one run can report many.
class Problems {
 public:
  explicit Problems(std::vector<std::string>& out) : out_(out) {}
  // The format is argument 2 for the attribute because the hidden this pointer counts as argument
  // 1.
  [[gnu::format(printf, 2, 3)]] void Add(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    // Text beyond 255 characters is cut off, and the buffer stays terminated.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    out_.push_back(text);
  }

 private:
  std::vector<std::string>& out_;
};

// Held as 64 bits so that arithmetic with the 32-bit position fields is done in 64 bits.
constexpr int64_t kOne = vtone::kPositionOne;

// Looks at the low 16 bits only, as the walks below do when they index. With 10 instruments, entry
// 0x00010005 counts as instrument 5 here, while CheckMaps, which compares the whole entry, reports
// it.
bool ValidIndex(uint32_t entry, size_t count) { return entry != vtone::kNoInstrument && (entry & 0xFFFF) < count; }

// Where a wave's bytes lie in the PCM area: first sample, loop start, guard sample.
struct WaveBytes {
  int64_t First, LoopStart, Guard;
};
// With PcmOffset 100, a start of -20 samples and a loop of 50, this gives First 80, LoopStart 100
// and Guard 150. A one-shot has span 0, so its LoopStart and Guard are the same byte.
WaveBytes BytesOf(const vtone::WaveRecord& wave) {
  return {wave.PcmOffset + wave.StartPosition / kOne, wave.PcmOffset,
          wave.PcmOffset + wave.LoopSpan / kOne};
}

void CheckMaps(const BankImage& bank, Problems& problems) {
  const size_t count = bank.Instruments.size();
  auto check_entry = [&](uint32_t entry, const char* map, uint32_t slot) {
    if (entry != vtone::kNoInstrument && (entry >= count))
      problems.Add("%s entry %u holds 0x%08X: neither an instrument nor none", map, slot, entry);
  };
  for (uint32_t key = 0; key < vtone::kDrumMapEntries; ++key) {
    check_entry(bank.DrumMap[key], "drum map", key);
    const bool drum_key = key >= vtone::kFirstDrumKey && key <= vtone::kLastDrumKey;
    // ReachOf walks the drum keys alone, so an instrument mapped outside them would escape the
    // later checks.
    if (!drum_key && bank.DrumMap[key] != vtone::kNoInstrument)
      problems.Add("drum map key %u is outside 35..81 and must be empty", key);
  }
  for (uint32_t slot = 0; slot < vtone::kProgramMapEntries; ++slot)
    check_entry(bank.ProgramMap[slot], "program map", slot);
}

void CheckRecords(const BankImage& bank, Problems& problems) {
  for (size_t i = 0; i < bank.Instruments.size(); ++i) {
    const auto& in = bank.Instruments[i];
    if (in.Wave < 0 || size_t(in.Wave) >= bank.Waves.size())
      problems.Add("instrument %zu: wave %d does not exist", i, in.Wave);
    const int32_t indexes[] = {in.AttackIndex, in.Decay1Index, in.Decay2Index, in.ReleaseIndex,
                               in.SustainIndex};
    for (int32_t index : indexes)
      if (index < 0 || index > 15) problems.Add("instrument %zu: envelope index %d outside 0..15", i, index);
    if (in.PitchDivisor || in.Decay2Mul || in.ReleaseMul || in.AttackMul || in.Decay1Mul ||
        in.SustainSelect || in.Reserved)
      problems.Add("instrument %zu: run-time or reserved fields are not 0", i);
    if (in.LfoRate > 7 || in.VibratoIndex > 7 || in.TremoloIndex > 7)
      problems.Add("instrument %zu: LFO indexes outside 0..7", i);
    if (in.Pan < -6 || in.Pan > 6) problems.Add("instrument %zu: pan %d outside -6..6", i, in.Pan);
    if (in.VelocityGain == 0) problems.Add("instrument %zu: VelocityGain 0 never sounds", i);
  }

  // The waves must tile the PCM area in record order: the first starts at byte 0 and each next one
  // right behind its predecessor's guard, with neither gap nor overlap.
  int64_t next_first = 0;
  for (size_t w = 0; w < bank.Waves.size(); ++w) {
    const auto& wave = bank.Waves[w];
    if (wave.SourceRate == 0) problems.Add("wave %zu: SourceRate 0", w);
    // The start is zero or negative because positions count from the loop start. The remainder
    // test also works for negative values: it gives 0 just for whole samples.
    if (wave.StartPosition > 0 || wave.StartPosition % kOne || wave.LoopSpan < 0 || wave.LoopSpan % kOne)
      problems.Add("wave %zu: start %d or loop span %d is not a whole number of samples in range", w,
                   wave.StartPosition, wave.LoopSpan);
    if (wave.StepLimit <= 0) problems.Add("wave %zu: StepLimit %d is not positive", w, wave.StepLimit);
    // A vibrato peak can carry a step limited to StepLimit 99 cents higher; the loop wrap
    // (one subtraction of LoopSpan) must still land inside the loop.
    if (wave.LoopSpan > 0 &&
        int64_t(wave.StepLimit) * VibratoRatioEntry(199) / 32768 > wave.LoopSpan)
      problems.Add("wave %zu: StepLimit %d with vibrato exceeds the loop span %d", w, wave.StepLimit,
                   wave.LoopSpan);
    const WaveBytes bytes = BytesOf(wave);
    if (bytes.First < 0 || bytes.Guard >= int64_t(bank.Pcm.size()) || wave.PcmOffset < 0) {
      problems.Add("wave %zu: samples %lld..%lld lie outside the PCM area of %zu bytes", w,
                   (long long)bytes.First, (long long)bytes.Guard, bank.Pcm.size());
      // Skips the guard comparison, which would read outside Pcm. next_first stays where it was,
      // so the following wave is compared with the end of the last wave that fitted.
      continue;
    }
    if (bytes.First != next_first)
      problems.Add("wave %zu: starts at byte %lld, not right behind the previous wave (%lld)", w,
                   (long long)bytes.First, (long long)next_first);
    // A one-shot is left out because its guard and loop start are one byte.
    if (wave.LoopSpan > 0 && bank.Pcm[bytes.Guard] != bank.Pcm[bytes.LoopStart])
      problems.Add("wave %zu: guard sample differs from the first loop sample", w);
    next_first = bytes.Guard + 1;
  }
  if (!bank.Waves.empty() && next_first != int64_t(bank.Pcm.size()))
    problems.Add("PCM area has %lld bytes behind the last wave", (long long)(bank.Pcm.size() - next_first));
}

// Keys that reach each instrument through the maps, and whether through the drum map.
struct Reach {
  // Sets, so a key that reaches an instrument through several programs is examined once. An
  // instrument that no map entry reaches keeps an empty set, which exempts it from the playback,
  // envelope and DC checks; padding records rely on this.
  std::vector<std::set<int>> Keys;
  std::vector<bool> Drum, Melodic;
};
Reach ReachOf(const BankImage& bank) {
  Reach reach{std::vector<std::set<int>>(bank.Instruments.size()),
              std::vector<bool>(bank.Instruments.size()), std::vector<bool>(bank.Instruments.size())};
  for (int key = vtone::kFirstDrumKey; key <= int(vtone::kLastDrumKey); ++key)
    if (ValidIndex(bank.DrumMap[key], bank.Instruments.size())) {
      const uint32_t i = bank.DrumMap[key] & 0xFFFF;
      reach.Keys[i].insert(key);
      reach.Drum[i] = true;
    }
  for (uint32_t program = 0; program < vtone::kPrograms; ++program)
    for (uint32_t layer = 0; layer < vtone::kLayers; ++layer)
      for (uint32_t key = 0; key < vtone::kKeys; ++key) {
        const uint32_t entry = bank.ProgramEntry(program, layer, key);
        if (!ValidIndex(entry, bank.Instruments.size())) continue;
        reach.Keys[entry & 0xFFFF].insert(int(key));
        reach.Melodic[entry & 0xFFFF] = true;
      }
  return reach;
}

// For each key that reaches an instrument, at each output rate, there must be a playback step and
// a pitched key must be in tune. The largest step needed must then stay below the wave's
// StepLimit.
void CheckPlayback(const BankImage& bank, const Reach& reach, Problems& problems) {
  for (size_t i = 0; i < bank.Instruments.size(); ++i) {
    const auto& in = bank.Instruments[i];
    // A missing wave, like a zero SourceRate below, has already been reported by CheckRecords.
    if (reach.Keys[i].empty() || in.Wave < 0 || size_t(in.Wave) >= bank.Waves.size()) continue;
    const auto& wave = bank.Waves[in.Wave];
    if (wave.SourceRate == 0) continue;
    int64_t needed = 0;
    for (int key : reach.Keys[i]) {
      for (int32_t rate : kOutputRates) {
        const auto step = KeyStep(in, wave, key, rate);
        if (!step) {
          problems.Add("instrument %zu key %d: no playback step at %d Hz", i, key, rate);
          continue;
        }
        // A step is source distance per output frame, so the lowest output rate has the largest
        // one and alone decides the need. A pitched step gets the bend and vibrato headroom:
        // 100000 becomes 118921. A fixed-rate instrument, with a negative PitchRoot, takes its
        // step as it is.
        if (rate == kLowestOutputRate)
          needed = std::max<int64_t>(needed, in.PitchRoot >= 0 ? int64_t(std::ceil(*step * kStepHeadroom)) : *step);
        // A fixed-rate instrument has no pitch to compare with equal temperament.
        if (in.PitchRoot >= 0) {
          const double error = CentsBetween(SoundingHz(in, wave, key, rate), EqualTemperedHz(key));
          if (std::fabs(error) > kPitchToleranceCents + EngineRoundingCents(key, *step))
            problems.Add("instrument %zu key %d at %d Hz: %.2f cents from equal temperament", i, key,
                         rate, error);
        }
      }
    }
    // The limit must lie strictly above the need; equality is already a problem.
    if (needed >= wave.StepLimit)
      problems.Add("instrument %zu: wave %d StepLimit %d is not above the step %lld its keys need", i,
                   in.Wave, wave.StepLimit, (long long)needed);
  }
}

// Runs the envelope model for each reached instrument at every output rate, since a row that ends
// in time at one rate need not do so at another.
void CheckEnvelopes(const BankImage& bank, const Reach& reach, Problems& problems) {
  for (size_t i = 0; i < bank.Instruments.size(); ++i) {
    const auto& in = bank.Instruments[i];
    if (reach.Keys[i].empty()) continue;
    // A wave index out of range counts as not one-shot, which keeps this from reading past Waves.
    const bool one_shot = in.Wave >= 0 && size_t(in.Wave) < bank.Waves.size() && bank.Waves[in.Wave].LoopSpan == 0;
    for (int32_t rate : kOutputRates) {
      // The envelope advances once per block of 64 frames, so the time limit becomes a block
      // count: 30 s at 22050 Hz is 10335 blocks.
      const int64_t limit = int64_t(kMaxReleaseSeconds * rate / 64);
      // Tested at a soft velocity, where a note is most likely to stay silent. A negative block
      // count means that the phase did not finish within the limit.
      const EnvelopeRun soft = RunEnvelope(in, kSoftestCheckedVelocity, rate, limit);
      if (!soft.Sounds || soft.AttackBlocks < 0)
        problems.Add("instrument %zu: attack index %d does not reach its peak at %d Hz", i, in.AttackIndex, rate);
      // Release index 0 is refused outright, although CheckRecords accepts it as in range.
      if (in.ReleaseIndex < 1 || ReleaseBlocks(in, 127, rate, limit) < 0)
        problems.Add("instrument %zu: release index %d does not end within %.0f s at %d Hz", i,
                     in.ReleaseIndex, kMaxReleaseSeconds, rate);
      // Drum note-offs are ignored, so nothing but its own envelope can stop a drum on a looping
      // wave. A one-shot ends with its samples.
      if (reach.Drum[i] && !one_shot && RunEnvelope(in, 127, rate, limit).EndBlocks < 0)
        problems.Add("instrument %zu: drum on a looping wave does not end on its own at %d Hz", i, rate);
    }
  }
}

// LayerFlag sits in the instrument record, not in the map, so one record cannot serve both a
// layered key and a single one: whichever value it has, one of the two keys is reported.
void CheckLayers(const BankImage& bank, const Reach& reach, Problems& problems) {
  const size_t count = bank.Instruments.size();
  for (size_t i = 0; i < count; ++i)
    if (reach.Drum[i] && bank.Instruments[i].LayerFlag)
      problems.Add("drum instrument %zu carries LayerFlag", i);
  for (uint32_t program = 0; program < vtone::kPrograms; ++program)
    for (uint32_t key = 0; key < vtone::kKeys; ++key) {
      const uint32_t first = bank.ProgramEntry(program, 0, key);
      const uint32_t second = bank.ProgramEntry(program, 1, key);
      const bool has_first = ValidIndex(first, count), has_second = ValidIndex(second, count);
      // Reported once here; the flag comparison below needs a layer 0 and is skipped.
      if (has_second && !has_first)
        problems.Add("program %u key %u: layer 1 without layer 0", program, key);
      if (!has_first) continue;
      const bool flag_first = bank.Instruments[first & 0xFFFF].LayerFlag != 0;
      const bool flag_second = has_second && bank.Instruments[second & 0xFFFF].LayerFlag != 0;
      // The layer 0 record must carry the flag exactly when a layer 1 exists, and the layer 1
      // record must carry it too.
      if (flag_first != has_second || (has_second && !flag_second))
        problems.Add("program %u key %u: layer flags (%d, %d) do not match %s", program, key,
                     flag_first, flag_second, has_second ? "a layered key" : "a single layer");
    }
}

// The DC a held note of an instrument carries at its loudest, in output units: the mean of its
// loop, which it plays for as long as it is held. A one-shot holds nothing.
double HeldDc(const BankImage& bank, const vtone::InstrumentRecord& in) {
  if (in.Wave < 0 || size_t(in.Wave) >= bank.Waves.size()) return 0;
  const auto& wave = bank.Waves[in.Wave];
  const int64_t length = wave.LoopSpan / kOne;
  const WaveBytes bytes = BytesOf(wave);
  // Zero stands for nothing to measure: a one-shot, or a loop outside the PCM area, which
  // CheckRecords has reported and which must not be read here.
  if (length <= 0 || bytes.LoopStart < 0 || bytes.Guard >= int64_t(bank.Pcm.size())) return 0;
  int64_t sum = 0;
  // The guard is left out: it repeats the first loop sample, which would otherwise count twice.
  for (int64_t i = bytes.LoopStart; i < bytes.Guard; ++i) sum += bank.Pcm[size_t(i)];
  // Bytes summing to 50 over a loop of 100 samples have a mean of 0.5, which is then scaled to
  // output units at the instrument's loudest.
  return double(sum) / double(length) * LoudestOutputPerByte(in);
}

// A held offset is inaudible but takes headroom, and thumps where notes start and stop; layered
// keys hold both layers' offsets.
void CheckHeldDc(const BankImage& bank, const Reach& reach, Problems& problems) {
  // At -60 dB this is 32768 / 1000, about 32.8 output units.
  const double limit = 32768.0 * std::pow(10.0, kMaxHeldDcDecibels / 20);
  // Called only for values above the limit, so the logarithm never sees 0.
  const auto decibels = [](double dc) { return 20 * std::log10(std::fabs(dc) / 32768.0); };
  std::vector<double> dc(bank.Instruments.size());
  for (size_t i = 0; i < bank.Instruments.size(); ++i) {
    if (reach.Keys[i].empty()) continue;
    dc[i] = HeldDc(bank, bank.Instruments[i]);
    if (std::fabs(dc[i]) > limit)
      problems.Add("instrument %zu: a held note carries DC %.1f (%.1f dBFS)", i, dc[i], decibels(dc[i]));
  }
  // Keeps each pair of instruments once, so a pair layered over many keys gives one message and
  // not one per key.
  std::set<std::pair<uint32_t, uint32_t>> layered;
  for (uint32_t program = 0; program < vtone::kPrograms; ++program)
    for (uint32_t key = 0; key < vtone::kKeys; ++key) {
      const uint32_t first = bank.ProgramEntry(program, 0, key), second = bank.ProgramEntry(program, 1, key);
      if (ValidIndex(first, bank.Instruments.size()) && ValidIndex(second, bank.Instruments.size()))
        layered.insert({first & 0xFFFF, second & 0xFFFF});
    }
  for (const auto& [first, second] : layered) {
    // Adds the magnitudes, so offsets of opposite sign do not cancel: 20 and -20 count as 40,
    // which is over the limit although each alone is under it.
    const double both = std::fabs(dc[first]) + std::fabs(dc[second]);
    // A pair is reported only when both members pass alone; otherwise the loop above has already
    // named the one at fault.
    if (both > limit && std::fabs(dc[first]) <= limit && std::fabs(dc[second]) <= limit)
      problems.Add("instruments %u and %u: a held layered note carries DC %.1f (%.1f dBFS)", first, second, both,
                   decibels(both));
  }
}

}  // namespace

// Both maps must have their full entry counts, as a BankImage has from the start, because the
// checks index them without looking at their size. An out-of-range record is reported first and
// then skipped by the later checks, so a broken bank can still be walked to the end.
std::vector<std::string> CheckBank(const BankImage& bank) {
  std::vector<std::string> out;
  Problems problems(out);
  if (bank.Instruments.size() > 0xFFFF || bank.Waves.size() > 0xFFFF)
    problems.Add("more records than the header's 16-bit counts hold");
  CheckMaps(bank, problems);
  CheckRecords(bank, problems);
  // Worked out once and shared, so that the checks below agree on which keys can play.
  const Reach reach = ReachOf(bank);
  CheckPlayback(bank, reach, problems);
  CheckEnvelopes(bank, reach, problems);
  CheckLayers(bank, reach, problems);
  CheckHeldDc(bank, reach, problems);
  return out;
}

// Kept apart from CheckBank, which it does not call: a small bank can pass there without having
// this shape, and the built-in bank needs both.
std::vector<std::string> CheckBuiltinShape(const BankImage& bank) {
  std::vector<std::string> out;
  Problems problems(out);
  if (bank.Instruments.size() != kBuiltinInstruments)
    problems.Add("%zu instruments, not %u", bank.Instruments.size(), kBuiltinInstruments);
  for (uint32_t key = vtone::kFirstDrumKey; key <= vtone::kLastDrumKey; ++key) {
    // Instruments run down as keys go up: key 36 expects 600 - 1 - 1 = 598.
    const uint32_t expected = kBuiltinInstruments - 1 - (key - vtone::kFirstDrumKey);
    if (bank.DrumMap[key] != expected)
      problems.Add("drum key %u maps to 0x%X, not instrument %u", key, bank.DrumMap[key], expected);
  }
  // Compares the whole entry, so one with high bits set is reported here too.
  for (uint32_t entry : bank.ProgramMap)
    if (entry != vtone::kNoInstrument && entry >= kBuiltinFirstDrumInstrument)
      problems.Add("program map reaches drum instrument %u", entry);
  if (bank.Waves.size() > kBuiltinMaxWaves) problems.Add("%zu waves, more than %u", bank.Waves.size(), kBuiltinMaxWaves);
  if (bank.Pcm.size() > kBuiltinMaxPcmBytes)
    problems.Add("%zu PCM bytes, more than %u", bank.Pcm.size(), kBuiltinMaxPcmBytes);
  return out;
}

}  // namespace bankbuilder
