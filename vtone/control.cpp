// Control-rate voice driver: before each render it refreshes, at one step per ControlPeriod
// frames whatever the block size, one voice's pitch bend and gain and one voice's LFO depths,
// voice after voice, then renders and reports whether anything still sounds.
#include <algorithm>
#include <cstring>
#include <limits>

#include "vtone/engine.h"

namespace vtone {

// Inline: the driver takes a step every few frames, mostly for voices that are off.
inline void Engine::PitchStep() {
  if (++pitch_cursor_ >= state_.VoiceCount) pitch_cursor_ = 0;
  VoiceState& v = state_.Voices[pitch_cursor_];
  if (v.EnvState == ENV_OFF || v.BaseStep == 0) return;
  const ChannelState& ch = channels_[v.Channel & 0x0F];
  if (ch.Bend != v.AppliedBend) {
    const uint32_t s = MulDiv(uint32_t(v.BaseStep), uint32_t(BendRatio(ch)), 4096);
    v.Step = int32_t(std::min<int64_t>(v.StepLimit, s));
    v.AppliedBend = ch.Bend;
  }
  v.Gain = ch.Volume * ch.Expression >> 8;
}

inline void Engine::LfoStep() {
  if (++lfo_cursor_ >= state_.VoiceCount) lfo_cursor_ = 0;
  VoiceState& v = state_.Voices[lfo_cursor_];
  if (v.EnvState == ENV_OFF || v.BaseStep == 0 || v.LfoOn == 0) return;
  const ChannelState& ch = channels_[v.Channel & 0x0F];
  if (ch.Pressure != v.AppliedPressure || ch.Modulation != v.AppliedModulation) {
    const int32_t d = std::min(ch.Pressure + ch.Modulation, 127) * VibratoDepthTable[6] >> 7;
    v.VibratoDepth = d;
    const int32_t q = d / v.LfoPeriod;
    v.VibratoInc = v.VibratoInc > 0 ? q : -q;
    v.AppliedModulation = ch.Modulation;
  }
  if (ch.Pressure != v.AppliedPressure || ch.TremoloControl != v.AppliedTremoloControl) {
    const int32_t d = std::min(ch.Pressure + ch.TremoloControl, 127) * TremoloDepthTable[6] >> 7;
    v.TremoloDepth = d;
    const int32_t q = d / (2 * v.LfoPeriod);
    v.TremoloInc = v.TremoloInc > 0 ? q : -q;
    v.AppliedTremoloControl = ch.TremoloControl;
  }
  v.AppliedPressure = ch.Pressure;
}

uint32_t Engine::SynthRender(uint32_t output, int32_t frames, uint32_t send) {
  // Before the first start there is no configuration to render from, and without a send page
  // there is nowhere to put the send values: both give silence.
  if (!ever_started_ || send == 0) {
    if (frames > 0) mem_.Fill(output, 0, uint32_t(frames) * 4);
    return 1;
  }
  control_clock_ += frames;
  if (control_clock_ > control_period_) {
    int32_t n = control_clock_ - control_period_;
    do {
      PitchStep();
      LfoStep();
      n -= control_period_;
    } while (n > 0);
    control_clock_ = 0;
  }
  RenderVoices(output, frames, send);
  return state_.ActiveVoices == 0 ? 1 : 0;
}

}  // namespace vtone
