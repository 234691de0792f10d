// The synthesizer's reverb: a fixed single-precision network (input low-pass and DC-blocking
// high-pass, pre-delay, two diffusing allpasses, four damped combs, per-side output allpasses)
// fed by the voices' send values and added, saturating, into the rendered 16-bit output. It runs
// at interrupt time, so every frame is computed inside its own floating-point section.
#pragma once
#include <array>
#include <cstdint>

#include "platform/cpu.h"
#include "platform/memory.h"
#include "vtone/fp_context.h"

namespace vtone {

class Reverb {
 public:
  Reverb(platform::Memory& memory, platform::Cpu& cpu, FpUnit& fpu);
  Reverb(const Reverb&) = delete;
  Reverb& operator=(const Reverb&) = delete;

  // Clears the network; type 2 gives the input gain 2.5, any other type 1.5.
  uint32_t ReverbReset(uint32_t rate, uint32_t second, uint32_t type);
  // Adds the reverb of send[0..frames) into the stereo frames at output.
  void ReverbProcess(uint32_t output, uint32_t frames, uint32_t send);

  float input_gain() const { return input_gain_; }

 private:
  template <uint32_t kSize>
  struct Line {
    std::array<float, kSize> data{};
    uint32_t write = 0;  // moves back by one entry per frame; never reset
    float Tap(uint32_t delay) const { return data[(write + delay) & (kSize - 1)]; }
    void Put(float v) { data[write] = v; }
    void Advance() { write = (write - 1) & (kSize - 1); }
  };
  struct Comb {
    float previous_tap = 0;  // t'
    float damped = 0;        // f
  };

  // One frame of the network: the reverb to add to the left and right samples.
  void ProcessFrame(int32_t send, float* left, float* right);

  platform::Memory& mem_;
  platform::Cpu& cpu_;
  FpUnit& fpu_;

  float input_gain_ = 2.5f;
  float previous_input_ = 0;  // x'
  float low_pass_ = 0;        // y1'
  float high_pass_ = 0;       // y2'
  std::array<Comb, 4> combs_{};
  Line<512> pre_delay_;
  Line<1024> diffuser1_, diffuser2_, out_left_, out_right_;
  Line<4096> comb1_;
  Line<2048> comb2_, comb3_, comb4_;
};

}  // namespace vtone
