// Blackman-windowed sinc interpolation; at unity ratio the samples are copied unchanged. Partials
// are measured the way a listening test would: a Hann window scanned on a fine pitch grid.
#include "tools/bankbuilder/resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace bankbuilder {

// Changes the rate of sampled sound, fits its loop and measures the pitch of its strongest
// partial. The functions share no state and read their input through a vector or an
// index-to-sample callback. Loop length search and crossfade work on the same signal, the search
// first, because the fade rewrites samples that the search compares. Resampling and measuring
// allocate their own buffers, and a count of zero or less gives an empty output or a zero
// magnitude.
std::vector<float> Resample(const std::function<float(long)>& source, double ratio, long count) {
  std::vector<float> out(size_t(std::max(0L, count)));
  if (ratio == 1.0) {
    for (long i = 0; i < count; ++i) out[i] = source(i);
    return out;
  }
  // Ratio 0.5 gives cutoff 0.47 and half 26, so 52 input samples per output; ratio 2 gives 0.94
  // and 13.
  const double cutoff = std::min(1.0, ratio) * 0.94;  // of the input Nyquist frequency
  const long half = long(std::ceil(12.0 / cutoff));
  for (long i = 0; i < count; ++i) {
    const double t = i / ratio;
    const long centre = long(std::floor(t));
    double sum = 0;
    // x stays within -half and half, where the window is defined. The first output already reads
    // negative indices, which the source must accept.
    for (long j = centre - half + 1; j <= centre + half; ++j) {
      const double x = t - j;
      const double w = 0.42 + 0.5 * std::cos(std::numbers::pi * x / half) + 0.08 * std::cos(2 * std::numbers::pi * x / half);
      const double arg = std::numbers::pi * cutoff * x;
      const double sinc = x == 0 ? 1.0 : std::sin(arg) / arg;
      sum += source(j) * cutoff * sinc * w;
    }
    out[i] = float(sum);
  }
  return out;
}

long BestLoopLength(const std::vector<float>& signal, long loop_start, long length, long reach) {
  const long window = std::min<long>(32, loop_start);
  long best = length;
  double best_error = INFINITY;
  for (long candidate = std::max(2L, length - reach); candidate <= length + reach; ++candidate) {
    // Candidates only grow, so the first that would read too far ends the search; if none fits,
    // length comes back unchanged.
    if (loop_start + candidate + window >= long(signal.size())) break;
    double error = 0;
    for (long k = -window; k < window; ++k) {
      const double d = signal[loop_start + k] - signal[loop_start + candidate + k];
      error += d * d;
    }
    if (error < best_error) {
      best_error = error;
      best = candidate;
    }
  }
  return best;
}

void CrossfadeLoop(std::vector<float>& signal, long loop_start, long length, long fade) {
  // Capping at loop_start keeps the read index from going negative.
  fade = std::min({fade, length / 2, loop_start});
  for (long i = 0; i < fade; ++i) {
    // The weight reaches 1 on the last loop sample, which becomes signal[loop_start - 1], the
    // natural predecessor of the loop start.
    const float t = float(i + 1) / float(fade);
    float& end = signal[loop_start + length - fade + i];
    end = end * (1 - t) + signal[loop_start - fade + i] * t;
  }
}

Partial StrongestPartial(const std::function<float(long)>& source, long from, long count, double rate,
                         double low_hz, double high_hz) {
  std::vector<double> x(size_t(std::max(0L, count)));
  for (long t = 0; t < count; ++t)
    x[t] = source(from + t) * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * t / double(std::max(1L, count - 1))));
  std::vector<double> m;
  const double cents = 1200 * std::log2(high_hz / low_hz);
  for (double c = 0; c <= cents; c += 2) {
    const double w = 2 * std::numbers::pi * low_hz * std::exp2(c / 1200) / rate;
    // The oscillator advances by rotation; it drifts by far less than the grid over the window.
    const double dc = std::cos(w), ds = std::sin(w);
    double re = 0, im = 0, oc = 1, os = 0;
    for (long t = 0; t < count; ++t) {
      re += x[t] * oc, im += x[t] * os;
      const double next = oc * dc - os * ds;
      os = os * dc + oc * ds;
      oc = next;
    }
    m.push_back(std::hypot(re, im));
  }
  Partial p;
  if (m.empty()) return p;
  const size_t i = size_t(std::max_element(m.begin(), m.end()) - m.begin());
  double c = 2.0 * double(i);
  if (i > 0 && i + 1 < m.size()) {
    const double d = m[i - 1] - 2 * m[i] + m[i + 1];
    // Half a bin times 2 cents cancels to this quotient: neighbours 8 and 9 around 10 give -1 /
    // -3, a third of a cent up.
    if (d < 0) c += (m[i - 1] - m[i + 1]) / d;
  }
  std::vector<double> sorted = m;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  p.Hz = low_hz * std::exp2(c / 1200);
  p.Magnitude = m[i];
  p.Prominence = m[i] / std::max(1e-12, sorted[sorted.size() / 2]);
  return p;
}

}  // namespace bankbuilder
