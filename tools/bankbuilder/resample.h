// Signal helpers for turning a SoundFont sample into a bank wave: band-limited resampling of a
// sample that continues through its loop, and loop repair (period-aligned loop points with a
// crossfade so that the wrap is seamless), and the measure of a partial's pitch.
#pragma once
#include <functional>
#include <vector>

namespace bankbuilder {

// out[i] = source(i / ratio) band-limited to the lower of the two rates; source(j) gives input
// sample j for any integer j (the caller extends the sample through its loop).
std::vector<float> Resample(const std::function<float(long)>& source, double ratio, long count);

// Moves a loop end by up to `reach` samples to where the signal best matches the loop start.
long BestLoopLength(const std::vector<float>& signal, long loop_start, long length, long reach);

// Blends the end of the loop [loop_start, loop_start + length) towards the samples just before
// its start, so that the sample after the loop end continues the loop start smoothly.
void CrossfadeLoop(std::vector<float>& signal, long loop_start, long length, long fade);

// The strongest partial of source[from, from + count) between two frequencies (Hann window, a
// 2-cent grid refined by a parabola); prominence is its peak over the median of the band, low
// for noise or for a band that holds no partial.
struct Partial {
  double Hz = 0, Magnitude = 0, Prominence = 0;
};
Partial StrongestPartial(const std::function<float(long)>& source, long from, long count, double rate,
                         double low_hz, double high_hz);

}  // namespace bankbuilder
