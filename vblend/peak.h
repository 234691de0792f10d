// Peak tracking for the render loops: a value whose magnitude is strictly larger replaces the
// peak (sign kept, so equal magnitudes keep the first one seen). The magnitude is kept beside
// the peak so that each sample costs one abs.
#pragma once
#include <cstdint>
#include <cstdlib>

namespace vblend {

struct PeakTracker {
  int32_t value;
  int32_t magnitude;

  explicit PeakTracker(int32_t peak) : value(peak), magnitude(std::abs(peak)) {}
  void Update(int32_t v) {
    const int32_t m = std::abs(v);
    if (m > magnitude) {
      magnitude = m;
      value = v;
    }
  }
};

}  // namespace vblend
