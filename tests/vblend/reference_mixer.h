// An independent model of the mixer, written from the arithmetic alone: each input is read at
// an absolute position in the stream of frames its source has delivered (no staging buffer, no
// carried frames), in 64-bit arithmetic with explicit floor divisions. Tests compare its bytes
// and peaks with the driver's.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "tests/vblend/mixer_rig.h"

namespace vblend_test {

// C++ division truncates toward zero, so the quotient is lowered by one when there is a remainder
// and the signs differ. For -257 / 256, -1 becomes -2, while -256 / 256 is exact and stays -1.
inline int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}

struct RefValue {
  int64_t left = 0, right = 0;
};

struct RefInput {
  const Source* source = nullptr;
  uint32_t rate = 0;
  bool open = false, running = false, first = true;
  uint64_t position = 0;  // source frame index of the read position
  uint64_t fraction = 0;
  uint64_t step = 0;
  int64_t gain_left = 0x10000, gain_right = 0x10000;
  int64_t peak_left = 0, peak_right = 0;
  uint32_t calls = 0;
  uint32_t delivered = 0;
  std::vector<uint32_t> asked;

  // Reading past the data gives zero, matching the silence the rig's callback serves once a source
  // runs out. Samples are brought to 16-bit scale and mono is copied to both sides: an 8-bit 0x90
  // becomes 16 * 256 = 4096 left and right.
  RefValue Frame(uint64_t index) const {
    const uint32_t fmt = source->format;
    const uint32_t fb = source->frame_bytes();
    if (index >= source->frames()) return {};
    const uint8_t* p = source->data.data() + index * fb;
    auto s8 = [](uint8_t b) { return int64_t(b) - 128; };
    auto s16 = [](const uint8_t* q) { return int64_t(int16_t(uint16_t(q[0] | q[1] << 8))); };
    switch (fmt) {
      case 0: return {s8(p[0]) * 256, s8(p[0]) * 256};
      case 1: return {s8(p[0]) * 256, s8(p[1]) * 256};
      case 2: return {s16(p), s16(p)};
      default: return {s16(p), s16(p + 2)};
    }
  }
};

class RefMixer {
 public:
  uint32_t out_rate = 0, out_format = 0;
  bool spread = false, out_running = false;
  int64_t peak_left = 0, peak_right = 0;
  std::array<RefInput, 3> in;

  // The step is source frames per output frame in units of 1/65536, rounded down: 5000 into 50000
  // gives 6553. Set out_rate before opening an input, because the step is computed once, at that
  // point.
  uint64_t StepFor(uint32_t rate) const { return out_rate ? (uint64_t(rate) * 65536) / out_rate : 0; }

  // Resets the whole slot, so gains, peaks and position start afresh and the input is not running
  // until the test sets it. Only a pointer to the source is kept, so the source must outlive the
  // model's use of it.
  RefInput& OpenInput(int i, const Source& s, uint32_t rate) {
    in[i] = RefInput{};
    in[i].source = &s;
    in[i].rate = rate;
    in[i].open = true;
    in[i].step = StepFor(rate);
    return in[i];
  }

  static uint32_t FrameBytes(uint32_t format) { return format == 0 ? 1 : format == 3 ? 4 : 2; }
  uint32_t OutBytes(uint32_t frames) const { return frames * FrameBytes(out_format) * (spread ? 2 : 1); }

  // Renders N frames into `expected` (the whole output region as it was before the render).
  uint32_t Render(uint32_t frames, std::vector<uint8_t>& expected) {
    // Every running input is checked before any state changes, so a refused render leaves
    // positions, peaks and request lists as they were.
    bool refuse = !out_running || frames > 1024;
    for (const RefInput& x : in) {
      if (!x.running) continue;
      const uint64_t n = (x.step * frames + x.fraction) / 65536;
      if ((n + 2) * x.source->frame_bytes() > 8192) refuse = true;
    }
    if (refuse) {
      const uint8_t silence = out_format >= 2 ? 0 : 0x80;
      // A refused or stopped render fills the whole block, gap bytes of a spread output included.
      // The conversion at the end of a normal render skips those gaps.
      std::fill_n(expected.begin(), OutBytes(frames), silence);
      return 1;
    }
    std::vector<RefValue> acc(frames);
    bool mixed = false;
    for (RefInput& x : in) {
      if (!x.running) continue;
      const uint64_t n = (x.step * frames + x.fraction) / 65536;
      // The first fetch takes two extra frames, because interpolation reads the frame after the
      // current one. That lead is kept from then on, so later fetches ask only for the whole
      // frames this render consumes.
      x.asked.push_back(uint32_t(x.first ? n + 2 : n));
      if (x.first) x.position = x.delivered;
      x.delivered += x.asked.back();
      x.first = false;
      uint64_t p = x.position, f = x.fraction;
      for (uint32_t i = 0; i < frames; ++i) {
        RefValue v;
        if (x.step == 65536) {
          v = x.Frame(x.position + i);
        } else {
          const RefValue a = x.Frame(p), b = x.Frame(p + 1);
          // The difference is scaled and rounded down, also when it is negative: a difference of
          // -3 at a quarter fraction is -0.75 and becomes -1.
          v.left = a.left + FloorDiv((b.left - a.left) * int64_t(f), 65536);
          v.right = a.right + FloorDiv((b.right - a.right) * int64_t(f), 65536);
          f += x.step;
          p += f / 65536;
          f %= 65536;
        }
        v.left = FloorDiv(x.gain_left * v.left, 65536);
        v.right = FloorDiv(x.gain_right * v.right, 65536);
        if (std::abs(v.left) > std::abs(x.peak_left)) x.peak_left = v.left;
        if (std::abs(v.right) > std::abs(x.peak_right)) x.peak_right = v.right;
        acc[i].left += v.left;
        acc[i].right += v.right;
      }
      x.position = x.step == 65536 ? x.position + frames : p;
      x.fraction = f;
      // The pause answer takes effect only after this render's frames are mixed. Position and the
      // cleared first flag survive, so running the input again continues where it stopped.
      x.running = !x.source->pause_calls.count(x.calls++);
      mixed = true;
    }
    if (!mixed) {
      peak_left = peak_right = 0;
    } else {
      for (const RefValue& a : acc) {
        if (std::abs(a.left) > std::abs(peak_left)) peak_left = a.left;
        if (std::abs(a.right) > std::abs(peak_right)) peak_right = a.right;
      }
    }
    Convert(acc, expected);
    return mixed ? 0 : 1;
  }

  // Clamping happens on reading only, so the stored peaks keep the full sums and are compared at
  // their true size.
  static uint32_t PeakDword(int64_t left, int64_t right) {
    auto clamp = [](int64_t v) { return std::clamp<int64_t>(v, -32767, 32767); };
    return uint32_t(uint16_t(int16_t(clamp(right)))) << 16 | uint16_t(int16_t(clamp(left)));
  }
  uint32_t ReadOutputPeak() {
    const uint32_t v = PeakDword(peak_left, peak_right);
    peak_left = peak_right = 0;
    return v;
  }
  uint32_t ReadInputPeak(int i) {
    const uint32_t v = PeakDword(in[i].peak_left, in[i].peak_right);
    in[i].peak_left = in[i].peak_right = 0;
    return v;
  }

 private:
  void Convert(const std::vector<RefValue>& acc, std::vector<uint8_t>& out) const {
    const uint32_t stride = spread ? 2 : 1;
    auto clamp = [](int64_t v) { return std::clamp<int64_t>(v, -32767, 32767); };
    auto byte8 = [](int64_t v) { return uint8_t(FloorDiv(v, 256) + 128); };
    size_t at = 0;
    auto put = [&](uint8_t b) {
      out[at] = b;
      at += stride;
    };
    for (const RefValue& a : acc) {
      // The mono value is formed from the unclamped sides and clamped afterwards. For (40000,
      // -10000) this gives 15000; clamping the sides first would give 11383.
      const int64_t mono = clamp(FloorDiv(a.left + a.right, 2));
      const int64_t left = clamp(a.left), right = clamp(a.right);
      switch (out_format) {
        case 0: put(byte8(mono)); break;
        case 1: put(byte8(left)); put(byte8(right)); break;
        case 2: put(uint8_t(mono & 0xFF)); put(uint8_t((mono >> 8) & 0xFF)); break;
        default:
          put(uint8_t(left & 0xFF)); put(uint8_t((left >> 8) & 0xFF));
          put(uint8_t(right & 0xFF)); put(uint8_t((right >> 8) & 0xFF));
      }
    }
  }
};

// Byte comparison that says where and how far the two differ.
inline ::testing::AssertionResult SameBytes(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got) {
  if (want.size() != got.size()) return ::testing::AssertionFailure() << "sizes differ";
  // The vector's size serves as the "no difference yet" mark, since no valid index can equal it.
  size_t first = want.size(), count = 0;
  int max_diff = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] == got[i]) continue;
    if (first == want.size()) first = i;
    ++count;
    max_diff = std::max(max_diff, std::abs(int(want[i]) - int(got[i])));
  }
  if (!count) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << count << " bytes differ, first at " << first << " (want 0x"
                                       << std::hex << int(want[first]) << " got 0x" << int(got[first])
                                       << std::dec << "), max byte difference " << max_diff;
}

}  // namespace vblend_test
