// The converter works in three steps. Plan: per program and key, the loudest zone at a middle
// velocity is layer 0 and a distinct second sound (not the other half of a stereo pair) layer 1;
// runs of keys with the same zone become key zones, which a greedy pass merges (stretching the
// better-placed sample over its neighbour) or whose second layer it drops, cheapest first, until
// the waves and records fit. Waves: every sample window in use is resampled to at most
// 22050 Hz, its loop tuned so that a held note keeps the wave's pitch, resampled as the periodic
// signal it plays and unrolled to serve the highest step, and all waves trimmed by one common
// length cap (shortened loops are re-cut on the pitch period and crossfaded) to fit the PCM
// area. Records: tuning, level, pan and envelope times map onto the engine's fields and rows.
#include "tools/bankbuilder/converter.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <tuple>

#include "tools/bankbuilder/bank_check.h"
#include "tools/bankbuilder/engine_model.h"
#include "tools/bankbuilder/resample.h"
#include "vtone/tables.h"

namespace bankbuilder {
namespace {

constexpr int kPlanVelocity = 100;
constexpr uint32_t kMaxSourceRate = 22050;
constexpr int kLayerMaxAttenuation = 150;      // centibels below layer 0 for a second layer
constexpr double kDecibelsPerCentibel = 0.04;  // attenuation scale of the hardware SoundFonts were made on
constexpr double kFullScaleGain = 128;         // VelocityGain of a full-scale wave at 0 dB
// A General MIDI synthesizer keeps the headroom for the voices that sound together in its own
// levels, so that songs at the default volumes do not clip; the mixer stays at unity.
constexpr double kPolyphonyHeadroomDecibels = 7;
constexpr double kDropLayerCost = 5;           // in semitones of stretch, against zone merges
constexpr double kEnvelopeDecibels = 96;       // range of a SoundFont decay or release time
constexpr int kReferenceClass = 2;             // rows of 22050 Hz, the middle output rate
constexpr double kReferenceBlocksPerSecond = 22050.0 / 64;
constexpr int kDrumKit = 128;
constexpr double kMinStepMargin = 1.02;  // planning margin over the engine's rounding

double RootCents(const SfZone& zone) {
  return zone.RootKey * 100.0 - zone.PitchCorrection - zone.CoarseTune * 100.0 - zone.FineTune;
}
double RootHz(const SfZone& zone) { return 440.0 * std::pow(2.0, (RootCents(zone) - 6900) / 1200); }
double RootKeyOf(const SfZone& zone) { return RootCents(zone) / 100.0; }
bool FixedPitch(const SfZone& zone) { return zone.ScaleTune < 50; }
uint32_t TargetRate(uint32_t rate) { return std::min(rate, kMaxSourceRate); }

// Samples per second that a fixed-pitch zone plays its sample at for a key, at the target rate.
double FixedPlaybackRate(const SfZone& zone, uint32_t target_rate, int key) {
  const double cents = zone.ScaleTune * (key - zone.RootKey) + zone.CoarseTune * 100.0 +
                       zone.FineTune + zone.PitchCorrection;
  return target_rate * std::pow(2.0, cents / 1200);
}

using SourceKey = std::tuple<int, uint32_t, uint32_t, uint32_t, uint32_t, bool>;
SourceKey KeyOf(const SfZone& zone) {
  const bool loops = zone.Loops && zone.LoopStart >= zone.Start && zone.LoopEnd <= zone.End &&
                     zone.LoopEnd > zone.LoopStart;
  return {zone.Sample, zone.Start, zone.End, loops ? zone.LoopStart : 0, loops ? zone.LoopEnd : 0, loops};
}

struct Plan {
  int Low, High;
  const SfZone* Zone;
  int Source;
  bool Centre;  // the other half of a stereo pair was dropped: play in the middle
};

struct ProgramPlan {
  std::vector<Plan> Layers[2];
  int Instruments = 0;
};

class Planner {
 public:
  std::vector<SourceKey> Sources;
  std::vector<int> Uses;
  std::vector<ProgramPlan> Programs = std::vector<ProgramPlan>(128);

  int SourceOf(const SfZone& zone) {
    const SourceKey key = KeyOf(zone);
    auto [it, fresh] = index_.try_emplace(key, int(Sources.size()));
    if (fresh) {
      Sources.push_back(key);
      Uses.push_back(0);
    }
    return it->second;
  }

  void PlanProgram(int program, const SfPreset& preset) {
    const SfZone* layer[2][128] = {};
    bool centre[2][128] = {};
    for (int key = 0; key < 128; ++key) {
      std::vector<const SfZone*> active;
      for (const auto& zone : preset.Zones)
        if (key >= zone.KeyLow && key <= zone.KeyHigh && kPlanVelocity >= zone.VelocityLow &&
            kPlanVelocity <= zone.VelocityHigh && zone.End > zone.Start)
          active.push_back(&zone);
      if (active.empty()) continue;
      std::stable_sort(active.begin(), active.end(),
                       [](auto* a, auto* b) { return a->Attenuation < b->Attenuation; });
      const SfZone* first = active[0];
      auto twin = [](const SfZone* a, const SfZone* b) {
        return a->KeyLow == b->KeyLow && a->KeyHigh == b->KeyHigh && a->RootKey == b->RootKey &&
               a->Pan * b->Pan < 0;
      };
      layer[0][key] = first;
      for (size_t i = 1; i < active.size(); ++i) {
        const SfZone* other = active[i];
        if (twin(first, other)) {
          centre[0][key] = true;
          continue;
        }
        if (layer[1][key] || KeyOf(*other) == KeyOf(*first) ||
            other->Attenuation - first->Attenuation > kLayerMaxAttenuation)
          continue;
        layer[1][key] = other;
      }
      if (const SfZone* second = layer[1][key])
        for (auto* other : active)
          if (other != second && twin(second, other)) centre[1][key] = true;
    }
    for (int l = 0; l < 2; ++l)
      for (int key = 0; key < 128; ++key) {
        if (!layer[l][key]) continue;
        auto& plans = Programs[program].Layers[l];
        if (!plans.empty() && plans.back().High == key - 1 && plans.back().Zone == layer[l][key] &&
            plans.back().Centre == centre[l][key]) {
          plans.back().High = key;
          continue;
        }
        const int source = SourceOf(*layer[l][key]);
        ++Uses[source];
        plans.push_back({key, key, layer[l][key], source, centre[l][key]});
      }
    Recount(program);
  }

  int Waves() const { return int(std::count_if(Uses.begin(), Uses.end(), [](int n) { return n > 0; })); }
  int Instruments() const {
    int total = 0;
    for (const auto& p : Programs) total += p.Instruments;
    return total;
  }

  // Runs of keys with one (layer 0, layer 1) pair; a layered run needs two records.
  void Recount(int program) {
    auto& p = Programs[program];
    int count = 0;
    const Plan* previous[2] = {};
    for (int key = 0; key < 128; ++key) {
      const Plan* now[2] = {Find(p.Layers[0], key), Find(p.Layers[1], key)};
      if (now[0] && (now[0] != previous[0] || now[1] != previous[1])) count += now[1] ? 2 : 1;
      previous[0] = now[0];
      previous[1] = now[1];
    }
    p.Instruments = count;
  }

  static const Plan* Find(const std::vector<Plan>& plans, int key) {
    for (const auto& plan : plans)
      if (key >= plan.Low && key <= plan.High) return &plan;
    return nullptr;
  }

  // Reduces the plan until it fits; false when nothing more can be merged.
  bool Reduce(int max_waves, int max_instruments, int drum_waves) {
    while (true) {
      const bool waves_over = Waves() + drum_waves > max_waves;
      if (!waves_over && Instruments() <= max_instruments) return true;
      if (!ApplyCheapest(waves_over)) return false;
    }
  }

 private:
  std::map<SourceKey, int> index_;

  static double Stretch(const Plan& plan, int low, int high) {
    const double root = FixedPitch(*plan.Zone) ? (plan.Low + plan.High) / 2.0 : RootKeyOf(*plan.Zone);
    return std::max(std::fabs(low - root), std::fabs(high - root));
  }

  bool ApplyCheapest(bool must_free_wave) {
    double best_cost = INFINITY;
    int best_program = -1, best_layer = -1, best_index = -1, best_keep = -1;
    for (int p = 0; p < 128; ++p) {
      for (int l = 0; l < 2; ++l) {
        const auto& plans = Programs[p].Layers[l];
        for (size_t i = 0; i + 1 < plans.size(); ++i) {
          const Plan& a = plans[i];
          const Plan& b = plans[i + 1];
          if (a.High + 1 != b.Low) continue;
          for (int keep = 0; keep < 2; ++keep) {
            const Plan& kept = keep ? b : a;
            const Plan& gone = keep ? a : b;
            if (must_free_wave && (gone.Source == kept.Source || Uses[gone.Source] > 1)) continue;
            double cost;
            if (gone.Source == kept.Source)
              cost = gone.Zone == kept.Zone ? 0.0 : 0.1;
            else
              cost = 1 + Stretch(kept, a.Low, b.High) - std::max(Stretch(a, a.Low, a.High), Stretch(b, b.Low, b.High));
            if (l == 1) cost *= 0.5;  // a second layer's zones matter less
            if (cost < best_cost) {
              best_cost = cost;
              best_program = p, best_layer = l, best_index = int(i), best_keep = keep;
            }
          }
        }
      }
      const auto& second = Programs[p].Layers[1];
      if (second.empty()) continue;
      if (must_free_wave) {
        std::map<int, int> local;
        for (const auto& plan : second) ++local[plan.Source];
        bool frees = false;
        for (auto [source, n] : local) frees |= Uses[source] == n;
        if (!frees) continue;
      }
      if (kDropLayerCost < best_cost) {
        best_cost = kDropLayerCost;
        best_program = p, best_layer = 1, best_index = -1;
      }
    }
    if (best_program < 0) return false;
    auto& plans = Programs[best_program].Layers[best_layer];
    if (best_index < 0) {
      for (const auto& plan : plans) --Uses[plan.Source];
      plans.clear();
    } else {
      Plan& a = plans[best_index];
      Plan& b = plans[best_index + 1];
      Plan merged = best_keep ? b : a;
      --Uses[(best_keep ? a : b).Source];
      merged.Low = a.Low;
      merged.High = b.High;
      a = merged;
      plans.erase(plans.begin() + best_index + 1);
    }
    Recount(best_program);
    return true;
  }
};

// A record to be made: the zone it comes from and the keys that reach it.
struct Draft {
  const SfZone* Zone;
  int Source;
  int Low, High;
  bool Centre, Layered, Drum;
};

// How one source becomes a wave.
struct WaveShape {
  uint32_t Rate = 0;     // target rate
  double Ratio = 1;      // target / source rate
  long Attack = 0;       // samples before the loop at the target rate
  double Loop = 0;       // loop length at the target rate (fractional before unrolling)
  long OneShot = 0;      // length of an unlooped wave
  long MinLoop = 2;      // shortest loop that serves the highest step
  double PeriodHint = 0; // pitch period in target samples, 0 when unknown
  double RootHz = 0;     // pitch of the wave as its first pitched zone states it, 0 when none
  double Stretch = 1;    // loop length at the target rate over the source loop's
  double PitchScale = 1; // pitch of the wave's content over the pitch its zones state
  bool LoopPitched = false;  // the loop's own partial is the pitch, for every zone
  double SourceRate = 0;
  long SourceLoop = 0;   // loop length in source samples, after any re-cut
  int Copies = 1;        // of the loop in the unrolled loop
  double UnrollScale = 1;  // pitch change of the loop from rounding it to whole samples
  bool Loops = false;
  long Unrolled = 0;     // whole-sample loop length after unrolling
  long Natural() const { return Loops ? Attack + Unrolled : OneShot; }
  long Capped(long cap) const {
    if (Natural() <= cap) return Natural();
    if (!Loops) return cap;
    if (Attack + MinLoop <= cap) return cap;
    return std::max(cap, MinLoop);
  }
};

long UnrolledLoop(double loop, long min_loop, bool exact) {
  long best = 0;
  double best_fraction = 1;
  for (int n = 1; n <= 64; ++n) {
    const double length = n * loop;
    if (length < min_loop) continue;
    const double fraction = std::fabs(length - std::round(length));
    if (exact || fraction < 0.05) return long(std::round(length));
    if (fraction < best_fraction) best_fraction = fraction, best = long(std::round(length));
    if (length > 8 * std::max<double>(min_loop, loop)) break;
  }
  return best ? best : long(std::ceil(std::max<double>(loop, min_loop)));
}

// One sample window as a wave is cut from it, continuing through its loop, which tuning may
// re-cut.
struct SourceWave {
  std::vector<float> Data;
  long LoopAt = 0, LoopLength = 0;
  bool Loops = false;
  float operator()(long j) const {
    if (j < 0) return 0.0f;
    if (Loops && j >= LoopAt + LoopLength) j = LoopAt + (j - LoopAt) % LoopLength;
    return j < long(Data.size()) ? Data[j] : 0.0f;
  }
};

SourceWave CutSource(const SfSample& sample, const SourceKey& key) {
  const auto [index, start, end, loop_start, loop_end, loops] = key;
  SourceWave s;
  for (uint32_t j = start; j < end && j < sample.Data.size(); ++j) s.Data.push_back(sample.Data[j]);
  s.Loops = loops;
  if (loops) s.LoopAt = long(loop_start - start), s.LoopLength = long(loop_end - loop_start);
  return s;
}

double Cents(double hz, double reference_hz) { return 1200 * std::log2(hz / reference_hz); }

// The strongest partial near the first four harmonics of hz, as a fundamental.
Partial HeldPartial(const SourceWave& wave, long from, long count, double rate, double hz, double cents) {
  const auto s = [&wave](long j) { return wave(j); };
  Partial best;
  for (int h = 1; h <= 4 && h * hz * std::exp2(cents / 1200) < rate / 2; ++h) {
    const double spread = std::exp2(cents / 1200);
    Partial p = StrongestPartial(s, from, count, rate, h * hz / spread, h * hz * spread);
    if (p.Magnitude <= best.Magnitude) continue;
    p.Hz /= h;
    best = p;
  }
  return best;
}

constexpr long kHeldWindow = 4096;        // source samples analysed for a held pitch
constexpr double kNearCents = 60;         // how far a stated pitch may be from its partial
constexpr double kClearProminence = 4;    // a partial this far above its band is a pitch
constexpr double kDefiniteProminence = 20;
constexpr double kLoopToleranceCents = 1; // loop pitch error left alone
constexpr double kMaxLoopMismatch = 0.1;  // beyond it a loop is no whole number of periods at all

// The number of periods of hz that a loop holds as a whole (or, below one, the fraction of a
// period), or 0 when the loop is far from holding a whole number of periods of hz.
double WholePeriods(long loop, double hz, double rate) {
  const double p = loop * hz / rate;
  if (p >= 2 && std::fabs(p - std::round(p)) > 0.25) return 0;
  const double whole = p >= 0.75 ? std::round(p) : 1 / std::round(1 / p);
  return std::fabs(p / whole - 1) > kMaxLoopMismatch ? 0 : whole;
}

// The pitch that the wave sounds at for a zone that states stated_hz.
double HeldHz(const WaveShape& shape, double stated_hz) {
  const double hz = stated_hz * shape.PitchScale;
  if (shape.LoopPitched)
    if (const double whole = WholePeriods(shape.SourceLoop, hz, shape.SourceRate))
      return whole * shape.SourceRate / shape.SourceLoop * shape.UnrollScale;
  return hz * shape.UnrollScale;
}

// A held note plays the loop over and over, so its partials sit on multiples of rate / loop: the
// one that carries the pitch is off the stated pitch unless the loop is a whole number of
// periods. When the attack agrees with the loop (or is too short to tell), the loop's pitch is
// the wave's; when the attack is at the stated pitch, the loop is stretched onto it. A stated
// pitch that the held sound lacks altogether, beside a definite other one, gives way to the
// measured one, and a loop far from whole periods of it is re-cut.
void TuneLoop(SourceWave& s, WaveShape& shape, double rate) {
  shape.SourceRate = rate;
  shape.SourceLoop = s.LoopLength;
  if (!s.Loops || shape.RootHz <= 0) return;
  const auto at = [&s](long j) { return s(j); };
  double hz = shape.RootHz;
  auto periods = [&] { return s.LoopLength * hz / rate; };
  auto broken = [&] { return periods() >= 2 && std::fabs(periods() - std::round(periods())) > 0.25; };
  if (broken()) {
    // The loop was not cut on the stated pitch: is that pitch in the held sound at all? Only
    // the loop's own samples tell, not the wrap, which is out of step.
    const long count = std::min(s.LoopLength, 2 * kHeldWindow);
    if (count < std::max(1024.0, 16 * rate / hz)) return;
    const Partial near = HeldPartial(s, s.LoopAt, count, rate, hz, kNearCents);
    Partial wide = StrongestPartial(at, s.LoopAt, count, rate, hz / 4, std::min(hz * 2, rate * 0.45));
    // A window's side lobes can stand out of an empty band: a partial must also be loud.
    if (near.Prominence >= kClearProminence && near.Magnitude >= wide.Magnitude / 10) return;
    if (wide.Prominence < kDefiniteProminence) return;
    // The strongest partial may be a harmonic of a weaker fundamental.
    for (int h = 4; h >= 2; --h) {
      const double spread = std::exp2(20.0 / 1200);
      const Partial sub = StrongestPartial(at, s.LoopAt, count, rate, wide.Hz / h / spread, wide.Hz / h * spread);
      if (sub.Magnitude >= wide.Magnitude / 4 && sub.Prominence >= kClearProminence) {
        wide.Hz = sub.Hz;
        break;
      }
    }
    hz = wide.Hz;
    shape.PitchScale = hz / shape.RootHz;
    if (broken() && s.LoopAt > 0) {
      // Re-cut on the whole number of periods nearest a whole number of samples, within the loop.
      const double period = rate / hz;
      long best = 0;
      double best_fraction = 1;
      for (long n = std::max(2L, long(periods()) - 2); n <= long(periods()); ++n) {
        const double f = std::fabs(n * period - std::round(n * period));
        if (f < best_fraction) best_fraction = f, best = long(std::round(n * period));
      }
      const long length = BestLoopLength(s.Data, s.LoopAt, best, std::min<long>(3, long(period / 8)));
      if (s.LoopAt + length + 1 < long(s.Data.size())) {
        CrossfadeLoop(s.Data, s.LoopAt, length, 256);
        s.LoopLength = shape.SourceLoop = length;
      }
    }
    if (broken()) return;
  }
  // The loop's partial that carries the pitch.
  const double whole = WholePeriods(s.LoopLength, hz, rate);
  if (whole == 0) return;
  const double line = whole * rate / s.LoopLength;
  const double error = Cents(line, hz);
  if (std::fabs(error) < kLoopToleranceCents) return;
  const double period = rate / hz;
  const long attack_count = std::min(s.LoopAt, 4 * kHeldWindow);
  if (attack_count >= std::max(1024.0, 8 * period)) {
    const Partial attack =
        HeldPartial(s, s.LoopAt - attack_count, attack_count, rate, hz, std::fabs(error) + 40);
    if (attack.Prominence >= kClearProminence &&
        std::fabs(Cents(attack.Hz, hz)) < std::fabs(Cents(attack.Hz, line))) {
      shape.Stretch = line / hz;
      return;
    }
  }
  // Each zone's pitch becomes the loop partial nearest the pitch it states.
  shape.LoopPitched = true;
}

// The held sound of a looped wave is its loop, which loses its mean. The attack loses its own
// local mean, a triangular average over whole loops of at least 20 ms (mirrored at the first
// sample), which follows an offset that drifts within the attack; over the attack's last span
// of that length it glides onto the loop's mean, so the join does not step and the loop stays
// periodic (its end still continues its start). A one-shot loses its mean under a window that
// leaves both its ends where they were.
void RemoveDc(std::vector<float>& y, long start, long loop, uint32_t rate) {
  const auto ease = [](long i, long n) { return float(0.5 - 0.5 * std::cos(std::numbers::pi * double(i) / double(n))); };
  if (loop > 0) {
    double sum = 0;
    for (long i = start; i < start + loop; ++i) sum += y[i];
    const float mean = float(sum / double(loop));
    const long box = loop * std::max(1L, long(std::ceil(double(rate) / 50 / double(loop))));
    const auto played = [&](long j) { return y[j < 0 ? std::min(-j - 1, start + loop - 1) : j < start + loop ? j : start + (j - start) % loop]; };
    // The triangle is a box of boxes: prefix sums of the wave from -box, then of its box means.
    std::vector<double> once(start + 3 * box + 1, 0.0), twice(start + 2 * box + 1, 0.0);
    for (long j = 0; j + 1 < long(once.size()); ++j) once[j + 1] = once[j] + played(j - box);
    for (long j = 0; j + 1 < long(twice.size()); ++j) twice[j + 1] = twice[j] + (once[j + box] - once[j]) / double(box);
    const long glide = std::min(box, start);
    for (long i = 0; i < start; ++i) {
      // Box means from i - box on cover [i - box, i + box) with the triangle's weights.
      const float local = float((twice[i + box] - twice[i]) / double(box));
      const float toward = i >= start - glide ? ease(i - (start - glide), glide) : 0.0f;
      y[i] -= local + (mean - local) * toward;
    }
    for (long i = start; i < start + loop; ++i) y[i] -= mean;
    return;
  }
  const long n = long(y.size());
  if (n < 3) return;
  const long taper = std::max(1L, n / 10);
  const auto window = [&](long i) { return std::min({1.0f, ease(i, taper), ease(n - 1 - i, taper)}); };
  double sum = 0, weight = 0;
  for (long i = 0; i < n; ++i) sum += y[i], weight += window(i);
  const float offset = float(sum / weight);
  for (long i = 0; i < n; ++i) y[i] -= offset * window(i);
}

// Rounds values of byte scale to bytes so that [first, first + count) sums to zero, as its values
// do: when plain rounding leaves a surplus, the samples that rounding moved furthest the surplus's
// way round the other way instead, each still within one step of its value.
std::vector<int8_t> ToBytesWithoutDc(const std::vector<float>& y, long first, long count) {
  std::vector<long> q(y.size());
  for (size_t i = 0; i < y.size(); ++i) q[i] = std::clamp(std::lround(y[i]), -127L, 127L);
  long surplus = 0;
  for (long i = first; i < first + count; ++i) surplus += q[i];
  const long direction = surplus > 0 ? -1 : 1;
  std::vector<long> order;
  for (long i = first; i < first + count; ++i)
    if (std::abs(q[i] + direction) <= 127) order.push_back(i);
  // Furthest the surplus's way first: largest (q - y) for a positive surplus.
  std::sort(order.begin(), order.end(), [&](long a, long b) {
    return double(q[a] - y[a]) * -direction > double(q[b] - y[b]) * -direction;
  });
  for (size_t k = 0; k < order.size() && surplus != 0; ++k) {
    q[order[k]] += direction;
    surplus += direction;
  }
  return std::vector<int8_t>(q.begin(), q.end());
}

struct BuiltWave {
  std::vector<int8_t> Bytes;  // attack, loop, guard
  long Start = 0;             // samples before the loop start (or the whole one-shot)
  long LoopLength = 0;
  double Peak = 1;
  bool Repaired = false, AttackCut = false;
};

BuiltWave BuildWave(const SourceWave& from, const WaveShape& shape, long cap) {
  const auto source = [&from](long j) { return from(j); };

  BuiltWave wave;
  std::vector<float> y;
  if (!shape.Loops) {
    const long n = std::min(shape.OneShot, cap);
    y = Resample(source, shape.Ratio, n);
    if (n < shape.OneShot) {
      const long fade = std::min<long>(n / 4, 2048);
      for (long i = 0; i < fade; ++i) y[n - fade + i] *= float(fade - i) / float(fade);
    }
    wave.Start = n;
  } else if (shape.Natural() <= cap) {
    wave.Start = shape.Attack;
    wave.LoopLength = shape.Unrolled;
    y = Resample(source, shape.Ratio, wave.Start);
    // The loop is resampled as the periodic signal it plays, its copies onto the whole samples
    // of the unrolled loop: the wrap is seamless whatever the ratio.
    const auto loop = [&from](long j) {
      const long r = j % from.LoopLength;
      return from(from.LoopAt + (r < 0 ? r + from.LoopLength : r));
    };
    const double ratio = double(wave.LoopLength) / (double(shape.Copies) * from.LoopLength);
    const auto body = Resample(loop, ratio, wave.LoopLength);
    y.insert(y.end(), body.begin(), body.end());
  } else {
    long attack = shape.Attack, loop = cap - shape.Attack;
    if (attack + shape.MinLoop > cap) {
      loop = std::max(shape.MinLoop, cap / 4);
      attack = std::max(0L, cap - loop);
      wave.AttackCut = true;
    }
    if (shape.PeriodHint >= 2 && loop >= 2 * shape.PeriodHint)
      loop = std::max(shape.MinLoop, long(std::floor(loop / shape.PeriodHint) * shape.PeriodHint));
    y = Resample(source, shape.Ratio, attack + loop + 8);
    const long reach = std::min<long>(3, long(shape.PeriodHint / 4));
    const long tuned = BestLoopLength(y, attack, loop, reach);
    if (tuned >= shape.MinLoop && attack + tuned + 1 < long(y.size())) loop = tuned;
    CrossfadeLoop(y, attack, loop, 256);
    y.resize(attack + loop);
    wave.Start = attack;
    wave.LoopLength = loop;
    wave.Repaired = true;
  }
  y.resize(wave.Start + wave.LoopLength);
  RemoveDc(y, wave.Start, wave.LoopLength, shape.Rate);
  float peak = 0;
  for (float v : y) peak = std::max(peak, std::fabs(v));
  wave.Peak = peak > 1e-6f ? peak : 1.0f;
  for (float& v : y) v *= 127.0f / wave.Peak;
  // A held note plays the loop over and over, so its bytes must sum to zero too, not only its
  // values; a one-shot is all the sound it has.
  wave.Bytes = wave.LoopLength > 0 ? ToBytesWithoutDc(y, wave.Start, wave.LoopLength) : ToBytesWithoutDc(y, 0, long(y.size()));
  wave.Bytes.push_back(shape.Loops ? wave.Bytes[wave.Start] : 0);
  return wave;
}

// Envelope rows of the reference rate, as seconds and decibels per second.
double AttackSeconds(int index) {
  const double a = vtone::AttackRows[kReferenceClass][index] / 4294967296.0;
  if (a <= 0) return INFINITY;
  return (1 + std::ceil(std::log(1 / a) / std::log1p(a))) / kReferenceBlocksPerSecond;
}
double DecayDecibelsPerSecond(int index) {
  const double m = vtone::DecayRows[kReferenceClass][index] / 4294967296.0;
  if (m <= 0) return 0;
  return -20 * std::log10(m) * kReferenceBlocksPerSecond;
}
template <typename F>
int NearestIndex(double target, F value) {
  int best = 1;
  double best_distance = INFINITY;
  for (int i = 1; i < 16; ++i) {
    const double distance = std::fabs(std::log(value(i) / target));
    if (distance < best_distance) best_distance = distance, best = i;
  }
  return best;
}
double Seconds(int timecents) { return std::pow(2.0, timecents / 1200.0); }

int PanShift(int pan) {
  const int magnitude = std::min(500, std::abs(pan));
  if (magnitude == 0) return 0;
  const double ratio = double(500 - magnitude) / (500 + magnitude);
  const int shift = ratio <= 0 ? 6 : std::min(6, int(std::lround(-std::log2(ratio))));
  return pan < 0 ? -shift : shift;
}

int NearestVibrato(double cents) {
  if (cents < 2) return 0;
  int best = 1;
  for (int i = 1; i < 8; ++i)
    if (std::fabs(std::log(vtone::VibratoDepthTable[i] / 32768.0 / cents)) <
        std::fabs(std::log(vtone::VibratoDepthTable[best] / 32768.0 / cents)))
      best = i;
  return best;
}
int NearestLfoRate(double hz) {
  int best = 4;  // about 5.4 Hz, a usual vibrato speed, when the SoundFont gives none
  if (hz <= 0) return best;
  double best_distance = INFINITY;
  for (int i = 0; i < 8; ++i) {
    const double rate = kReferenceBlocksPerSecond / (4.0 * vtone::LfoRows[kReferenceClass][i]);
    const double distance = std::fabs(std::log(rate / hz));
    if (distance < best_distance) best_distance = distance, best = i;
  }
  return best;
}

bool ReleaseEnds(const vtone::InstrumentRecord& in) {
  for (int32_t rate : kOutputRates)
    if (ReleaseBlocks(in, 127, rate, int64_t(kMaxReleaseSeconds * rate / 64)) < 0) return false;
  return true;
}
bool EndsAlone(const vtone::InstrumentRecord& in) {
  for (int32_t rate : kOutputRates)
    if (RunEnvelope(in, 127, rate, int64_t(kMaxReleaseSeconds * rate / 64)).EndBlocks < 0) return false;
  return true;
}
bool AttackSounds(const vtone::InstrumentRecord& in) {
  for (int32_t rate : kOutputRates) {
    const auto run = RunEnvelope(in, kSoftestCheckedVelocity, rate, int64_t(kMaxReleaseSeconds * rate / 64));
    if (!run.Sounds || run.AttackBlocks < 0) return false;
  }
  return true;
}

// PitchRoot nearest the true pitch that keeps the engine's rounding smallest over the keys and
// rates; returns the worst remaining error beyond the engine's own rounding.
double ChoosePitchRoot(vtone::InstrumentRecord& in, const vtone::WaveRecord& wave, double true_hz,
                       int low, int high) {
  const int32_t centre = int32_t(std::lround(16 * true_hz));
  double best_error = INFINITY;
  int32_t best = std::max(1, centre);
  for (int32_t candidate = std::max(1, centre - 8); candidate <= centre + 8; ++candidate) {
    in.PitchRoot = candidate;
    double worst = 0;
    for (int key = low; key <= high; ++key)
      for (int32_t rate : kOutputRates) {
        const auto step = KeyStep(in, wave, key, rate);
        const double hz = step ? double(*step) / vtone::kPositionOne * rate / wave.SourceRate * true_hz : 0;
        const double error = hz > 0 ? std::fabs(CentsBetween(hz, EqualTemperedHz(key))) - EngineRoundingCents(key, *step) : INFINITY;
        worst = std::max(worst, error);
      }
    if (worst < best_error) best_error = worst, best = candidate;
  }
  in.PitchRoot = best;
  return best_error;
}

bool Fail(std::string* why, std::string reason) {
  if (why) *why = std::move(reason);
  return false;
}

// Each drum key's loudest zone at the planning velocity, one record per key.
bool PlanDrums(const SfPreset& kit, Planner& planner, std::vector<Draft>& drums, std::string* why) {
  for (int key = vtone::kFirstDrumKey; key <= int(vtone::kLastDrumKey); ++key) {
    const SfZone* best = nullptr;
    for (const auto& zone : kit.Zones)
      if (key >= zone.KeyLow && key <= zone.KeyHigh && kPlanVelocity >= zone.VelocityLow &&
          kPlanVelocity <= zone.VelocityHigh && zone.End > zone.Start &&
          (!best || zone.Attenuation < best->Attenuation))
        best = &zone;
    if (!best) return Fail(why, "drum key " + std::to_string(key) + " has no zone");
    drums.push_back({best, planner.SourceOf(*best), key, key, false, false, true});
  }
  return true;
}

// Melodic records in map order: programs, then keys; layer 0 before its layer 1. Fills the
// program map.
std::vector<Draft> MelodicDrafts(const Planner& planner, BankImage& bank, ConvertReport& report) {
  std::vector<Draft> drafts;
  for (int program = 0; program < 128; ++program) {
    const auto& p = planner.Programs[program];
    const Plan* previous[2] = {};
    for (int key = 0; key < 128; ++key) {
      const Plan* now[2] = {Planner::Find(p.Layers[0], key), Planner::Find(p.Layers[1], key)};
      if (!now[0]) {
        previous[0] = previous[1] = nullptr;
        continue;
      }
      if (now[0] != previous[0] || now[1] != previous[1]) {
        drafts.push_back({now[0]->Zone, now[0]->Source, key, key, now[0]->Centre, now[1] != nullptr, false});
        if (now[1]) drafts.push_back({now[1]->Zone, now[1]->Source, key, key, now[1]->Centre, true, false});
      } else {
        drafts[drafts.size() - 1 - (now[1] ? 1 : 0)].High = key;
        if (now[1]) drafts.back().High = key;
      }
      const int layer0 = int(drafts.size()) - 1 - (now[1] ? 1 : 0);
      bank.ProgramEntry(program, 0, key) = uint32_t(layer0);
      if (now[1]) {
        bank.ProgramEntry(program, 1, key) = uint32_t(layer0 + 1);
        ++report.LayeredKeys;
      }
      previous[0] = now[0];
      previous[1] = now[1];
    }
  }
  return drafts;
}

// Every record of the bank: the melodic ones, padding up to the drum kit, and the drums from
// the last record down. Fills the drum map.
bool AllDrafts(std::vector<Draft>& drafts, const std::vector<Draft>& drums, const ConvertLimits& limits,
               BankImage& bank, ConvertReport& report, std::string* why) {
  const int melodic_budget = limits.FirstDrumInstrument;
  report.MelodicInstruments = int(drafts.size());
  if (report.MelodicInstruments > melodic_budget) return Fail(why, "too many melodic records");
  if (report.MelodicInstruments == 0) return Fail(why, "no melodic zones");
  // Unused slots up to the drum kit repeat the last melodic record; no map entry reaches them.
  const int padding = melodic_budget - report.MelodicInstruments;
  for (int i = 0; i < padding; ++i) {
    drafts.push_back(drafts[report.MelodicInstruments - 1]);
    drafts.back().Layered = false;
  }
  for (auto it = drums.rbegin(); it != drums.rend(); ++it) drafts.push_back(*it);
  for (int key = vtone::kFirstDrumKey; key <= int(vtone::kLastDrumKey); ++key)
    bank.DrumMap[key] = uint32_t(limits.Instruments - 1 - (key - vtone::kFirstDrumKey));
  if (int(drafts.size()) != limits.Instruments) return Fail(why, "record count does not add up");
  report.DrumInstruments = int(drums.size());
  return true;
}

// The waves in the order their first records use them, each cut from its source and shaped.
struct WaveSet {
  std::vector<int> WaveOf;  // per planner source; -1 when no record uses it
  std::vector<int> UsedSources;
  std::vector<WaveShape> Shapes;
  std::vector<SourceWave> Sources;
};

// Wave shapes: the highest step each source must serve decides its shortest loop.
bool ShapeWaves(const SoundFont& font, const Planner& planner, const std::vector<Draft>& drafts,
                const ConvertLimits& limits, WaveSet& set, std::string* why) {
  set.WaveOf.assign(planner.Sources.size(), -1);
  for (const auto& d : drafts)
    if (set.WaveOf[d.Source] < 0) {
      set.WaveOf[d.Source] = int(set.UsedSources.size());
      set.UsedSources.push_back(d.Source);
    }
  if (int(set.UsedSources.size()) > limits.MaxWaves) return Fail(why, "too many waves");
  auto& shapes = set.Shapes;
  shapes.resize(set.UsedSources.size());
  for (size_t w = 0; w < set.UsedSources.size(); ++w) {
    const auto [index, start, end, loop_start, loop_end, loops] = planner.Sources[set.UsedSources[w]];
    const SfSample& sample = font.Samples[index];
    if (sample.Rate == 0) return Fail(why, "a sample has rate 0");
    WaveShape& shape = shapes[w];
    shape.Rate = TargetRate(sample.Rate);
    shape.Ratio = double(shape.Rate) / sample.Rate;
    shape.Loops = loops;
    shape.Attack = long(std::lround((loop_start - start) * shape.Ratio));
    shape.OneShot = std::max(1L, long(std::lround((end - start) * shape.Ratio)));
  }
  for (const auto& d : drafts) {
    WaveShape& shape = shapes[set.WaveOf[d.Source]];
    if (shape.RootHz == 0 && !d.Drum && !FixedPitch(*d.Zone)) shape.RootHz = RootHz(*d.Zone);
  }
  set.Sources.resize(shapes.size());
  for (size_t w = 0; w < shapes.size(); ++w) {
    const SourceKey& key = planner.Sources[set.UsedSources[w]];
    const SfSample& sample = font.Samples[std::get<0>(key)];
    set.Sources[w] = CutSource(sample, key);
    TuneLoop(set.Sources[w], shapes[w], sample.Rate);
    shapes[w].Loop = double(set.Sources[w].LoopLength) * shapes[w].Ratio * shapes[w].Stretch;
  }
  for (const auto& d : drafts) {
    WaveShape& shape = shapes[set.WaveOf[d.Source]];
    double step;  // target samples per output frame at the lowest output rate
    if (d.Drum || FixedPitch(*d.Zone))
      step = FixedPlaybackRate(*d.Zone, shape.Rate, d.Drum ? d.Low : (d.Low + d.High) / 2) / kLowestOutputRate;
    else
      step = EqualTemperedHz(d.High) / HeldHz(shape, RootHz(*d.Zone)) * shape.Rate / kLowestOutputRate;
    const double limit = step * kStepHeadroom * VibratoRatioEntry(199) / 32768.0 * kMinStepMargin;
    shape.MinLoop = std::max(shape.MinLoop, long(std::ceil(limit)) + 2);
    if (shape.PeriodHint == 0 && !d.Drum && !FixedPitch(*d.Zone))
      shape.PeriodHint = shape.Rate / (RootHz(*d.Zone) * shape.PitchScale);
  }
  for (auto& shape : shapes)
    if (shape.Loops) {
      shape.Unrolled = UnrolledLoop(shape.Loop, shape.MinLoop, shape.Ratio == 1 && shape.Stretch == 1);
      shape.Copies = std::max(1, int(std::lround(shape.Unrolled / shape.Loop)));
    }
  return true;
}

// One length cap for all waves, the largest that fits the PCM area (with a little room for
// the loop points' fine tuning).
bool ChooseLengthCap(const std::vector<WaveShape>& shapes, int max_pcm_bytes, long& cap, std::string* why) {
  const long budget = long(max_pcm_bytes * 0.995) - long(shapes.size());
  auto total = [&](long length) {
    long sum = 0;
    for (const auto& shape : shapes) sum += shape.Capped(length);
    return sum;
  };
  long low = 1, high = 1;
  for (const auto& shape : shapes) high = std::max(high, shape.Natural());
  if (total(low) > budget) return Fail(why, "the waves cannot fit the PCM area");
  while (low < high) {
    const long mid = (low + high + 1) / 2;
    (total(mid) <= budget ? low : high) = total(mid) <= budget ? mid : mid - 1;
  }
  cap = low;
  return true;
}

// What the cap leaves of each loop's tuning.
void SettleLoops(std::vector<WaveShape>& shapes, long cap, ConvertReport& report) {
  for (auto& shape : shapes) {
    if (!shape.Loops) continue;
    if (shape.Natural() > cap) {
      // A loop re-cut to fit leaves the stated loop behind, and its error with it.
      shape.LoopPitched = false;
      shape.Stretch = 1;
    } else {
      // Unrolling rounds the loop to whole samples, which moves its pitch a little.
      shape.UnrollScale = shape.Copies * shape.Loop / double(shape.Unrolled);
    }
    report.LoopsTuned += shape.LoopPitched || shape.Stretch != 1;
    report.PitchesMeasured += shape.PitchScale != 1;
  }
}

// Builds every wave into the bank's wave records and PCM area.
bool WriteWaves(const WaveSet& set, long cap, const ConvertLimits& limits, BankImage& bank,
                ConvertReport& report, std::vector<BuiltWave>& built, std::string* why) {
  built.resize(set.Shapes.size());
  for (size_t w = 0; w < set.Shapes.size(); ++w) {
    built[w] = BuildWave(set.Sources[w], set.Shapes[w], cap);
    const BuiltWave& wave = built[w];
    vtone::WaveRecord record{};
    record.SourceRate = set.Shapes[w].Rate;
    record.StartPosition = int32_t(-wave.Start * vtone::kPositionOne);
    record.LoopSpan = int32_t(wave.LoopLength * vtone::kPositionOne);
    record.PcmOffset = int32_t(bank.Pcm.size() + wave.Start);
    if (wave.LoopLength > 0)
      record.StepLimit = int32_t(int64_t(record.LoopSpan) * 32768 / VibratoRatioEntry(199));
    else
      record.StepLimit = int32_t(std::min<int64_t>(INT32_MAX, std::max<int64_t>(wave.Start, 1) * vtone::kPositionOne));
    bank.Waves.push_back(record);
    bank.Pcm.insert(bank.Pcm.end(), wave.Bytes.begin(), wave.Bytes.end());
    report.LoopsRepaired += wave.Repaired;
    report.AttacksCut += wave.AttackCut;
    report.OneShots += wave.LoopLength == 0;
  }
  if (int(bank.Pcm.size()) > limits.MaxPcmBytes) return Fail(why, "the waves overflow the PCM area");
  report.Waves = int(bank.Waves.size());
  report.PcmBytes = int(bank.Pcm.size());
  return true;
}

// Level, pan and envelope rows of a record, lengthened until its attack sounds and its release
// (or, for a drum, its own fade) ends; the LFO of a melodic one.
void SetLevelsAndEnvelope(vtone::InstrumentRecord& in, const Draft& d, const BuiltWave& built,
                          const vtone::WaveRecord& wave) {
  const SfZone& zone = *d.Zone;
  const double decibels = zone.Attenuation * kDecibelsPerCentibel + kPolyphonyHeadroomDecibels;
  const double gain = kFullScaleGain * std::pow(10.0, -decibels / 20) * built.Peak;
  in.VelocityGain = uint8_t(std::clamp<long>(std::lround(gain), 1, 255));
  in.Pan = int8_t(d.Centre ? 0 : PanShift(zone.Pan));
  in.AttackIndex = NearestIndex(Seconds(zone.AttackTime), AttackSeconds);
  in.Decay1Index = NearestIndex(kEnvelopeDecibels / Seconds(zone.DecayTime), DecayDecibelsPerSecond);
  in.SustainIndex = std::clamp(int(std::lround(zone.Sustain / 30.0)), 0, 15);
  in.ReleaseIndex = NearestIndex(kEnvelopeDecibels / Seconds(zone.ReleaseTime), DecayDecibelsPerSecond);
  in.Decay2Index = 0;  // a sustained sound holds until its note-off
  while (!AttackSounds(in) && in.AttackIndex < 15) ++in.AttackIndex;
  while (!ReleaseEnds(in) && in.ReleaseIndex < 15) ++in.ReleaseIndex;
  if (d.Drum) {
    // Drum note-offs are ignored: a drum on a looping wave has to fade by itself.
    in.Decay2Index = in.ReleaseIndex;
    while (wave.LoopSpan > 0 && !EndsAlone(in) && in.Decay2Index < 15) ++in.Decay2Index;
  } else {
    in.LfoOn = 1;  // the modulation wheel and channel pressure need the LFO
    in.LfoRate = uint8_t(NearestLfoRate(zone.VibratoLfoToPitch ? 8.176 * std::pow(2.0, zone.VibratoLfoFrequency / 1200.0) : 0));
    in.VibratoIndex = uint8_t(NearestVibrato(std::abs(zone.VibratoLfoToPitch) + std::abs(zone.ModLfoToPitch)));
    in.LayerFlag = d.Layered;
  }
}

// The record's pitch: a fixed playback rate, or the root that keeps its keys in tune.
bool SetPitch(vtone::InstrumentRecord& in, const Draft& d, const WaveShape& shape, const vtone::WaveRecord& wave,
              ConvertReport& report, std::string* why) {
  const SfZone& zone = *d.Zone;
  if (d.Drum || FixedPitch(zone)) {
    const double rate = FixedPlaybackRate(zone, wave.SourceRate, d.Drum ? d.Low : (d.Low + d.High) / 2);
    in.PitchRoot = -int32_t(std::lround(rate * vtone::kPositionOne));
    return true;
  }
  const double true_hz = HeldHz(shape, RootHz(zone));
  const double error = ChoosePitchRoot(in, wave, true_hz, d.Low, d.High);
  report.WorstPitchCents = std::max(report.WorstPitchCents, error);
  if (error > kPitchToleranceCents)
    return Fail(why, "zone of keys " + std::to_string(d.Low) + ".." + std::to_string(d.High) +
                         " cannot be tuned within the tolerance: " + std::to_string(error) + " cents, root " +
                         std::to_string(true_hz) + " Hz at " + std::to_string(wave.SourceRate) + " Hz");
  return true;
}

}  // namespace

bool ConvertSoundFont(const SoundFont& font, const ConvertLimits& limits, BankImage& bank,
                      ConvertReport& report, std::string* why) {
  const SfPreset* kit = font.Find(kDrumKit, 0);
  if (!kit) return Fail(why, "the SoundFont has no standard drum kit (bank 128, program 0)");

  Planner planner;
  std::vector<Draft> drums;
  if (!PlanDrums(*kit, planner, drums, why)) return false;
  std::vector<int> drum_uses(planner.Sources.size());
  for (const auto& d : drums) drum_uses[d.Source] = 1;
  const int drum_waves = int(std::count(drum_uses.begin(), drum_uses.end(), 1));

  for (int program = 0; program < 128; ++program) {
    const SfPreset* preset = font.Find(0, program);
    if (!preset) return Fail(why, "the SoundFont lacks General MIDI program " + std::to_string(program));
    planner.PlanProgram(program, *preset);
  }
  if (!planner.Reduce(limits.MaxWaves, limits.FirstDrumInstrument, drum_waves))
    return Fail(why, "the key zones cannot be merged into the bank's budgets");

  std::vector<Draft> drafts = MelodicDrafts(planner, bank, report);
  if (!AllDrafts(drafts, drums, limits, bank, report, why)) return false;

  WaveSet waves;
  if (!ShapeWaves(font, planner, drafts, limits, waves, why)) return false;
  long cap = 0;
  if (!ChooseLengthCap(waves.Shapes, limits.MaxPcmBytes, cap, why)) return false;
  SettleLoops(waves.Shapes, cap, report);
  std::vector<BuiltWave> built;
  if (!WriteWaves(waves, cap, limits, bank, report, built, why)) return false;

  for (const auto& d : drafts) {
    const int w = waves.WaveOf[d.Source];
    const vtone::WaveRecord& wave = bank.Waves[w];
    vtone::InstrumentRecord in{};
    in.Wave = w;
    SetLevelsAndEnvelope(in, d, built[w], wave);
    if (!SetPitch(in, d, waves.Shapes[w], wave, report, why)) return false;
    bank.Instruments.push_back(in);
  }
  return true;
}

}  // namespace bankbuilder
