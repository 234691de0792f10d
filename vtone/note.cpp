// Note-on and note-off: instrument lookup (program map or drum map), the playback step from the
// note, tuning and bend, and the voice record set-up. A voice is switched off before its record
// is touched and switched on last, so a render that interrupts the set-up never plays half of it.
#include <algorithm>
#include <limits>

#include "vtone/engine.h"

namespace vtone {

namespace {

// Steps are signed 20.12 values: wide products are saturated, never wrapped to negative.
int32_t ScaleStep(int32_t base, int32_t ratio) {
  return int32_t(std::min<uint32_t>(MulDiv(uint32_t(base), uint32_t(ratio), 4096),
                                    std::numeric_limits<int32_t>::max()));
}

}  // namespace

int32_t Engine::BendRatio(const ChannelState& cs) const {
  const int32_t h = std::clamp(((int32_t(cs.Bend) * int32_t(cs.BendRange)) >> 7) + 0x4000, 0, 0x7FFF);
  return int32_t((int64_t(tables_.SemitoneRatio[h >> 7]) * tables_.FineRatio[h & 0x7F]) >> 12);
}

void Engine::NoteOn(int channel, int key, int velocity) {
  if (velocity == 0) {
    NoteOff(channel, key);
    return;
  }
  const ChannelState& cs = channels_[channel];
  if (cs.Volume == 0 || cs.Expression == 0) return;
  bool layered = false;
  if (!SetUpLayer(channel, key, velocity, 0, &layered) || !layered) return;
  SetUpLayer(channel, key, velocity, 1, &layered);
}

// Sets up the voice of one layer; false when the note stops here. *layered reports the
// instrument's LayerFlag.
bool Engine::SetUpLayer(int channel, int key, int velocity, int layer, bool* layered) {
  const ChannelState& cs = channels_[channel];
  uint32_t address;
  if (channel == kDrumChannel) {
    if (key < int(kFirstDrumKey) || key > int(kLastDrumKey)) return false;
    address = DrumEntry(key);
  } else {
    address = ProgramEntry(cs.Program, layer, key);
  }
  if (address == 0) return false;
  const InstrumentRecord in = Instrument(address);
  if (in.Wave == 0) return false;
  const WaveRecord wave = Wave(uint32_t(in.Wave));

  int32_t base, step;
  if (in.PitchDivisor > 0) {
    int f = cs.FineTune - 128;
    int k = key;
    if (f < 0) {
      k = key - 1;
      f += 128;
    }
    k = std::max(k + cs.CoarseTune, 0);
    if (k > 127) return false;
    base = int32_t(int64_t(tables_.FineRatio[f]) * tables_.NoteTable[k] / in.PitchDivisor);
    step = ScaleStep(base, BendRatio(cs));
    if (step >= wave.StepLimit) step = 0;  // held on its first sample until a bend brings it in range
  } else {
    base = 0;
    step = int32_t(std::min<int64_t>(-int64_t(in.PitchDivisor), std::numeric_limits<int32_t>::max()));
    if (step < 1 || step >= wave.StepLimit) return false;
  }

  const int v = pool_.AllocVoice(channel, key);
  VoiceState& voice = state_.Voices[v];
  voice.EnvState = ENV_OFF;
  const uint32_t loop_start = uint32_t(wave.PcmOffset);
  if (step < wave.LoopSpan) {
    voice.PcmAnchor = loop_start;
    voice.LoopSpan = wave.LoopSpan;
    voice.Position = wave.StartPosition;
  } else {  // one-shot: from the same first sample to the loop end, once
    voice.PcmAnchor = loop_start + uint32_t(wave.LoopSpan >> 12);
    voice.LoopSpan = 0;
    voice.Position = wave.StartPosition - wave.LoopSpan;
  }
  voice.StepLimit = wave.StepLimit;
  voice.BaseStep = base;
  voice.Step = step;
  const int32_t level = 2 * in.VelocityGain * velocity * velocity;
  voice.PeakLevel = level;
  voice.Level = level;
  voice.AttackMul = in.AttackMul;
  voice.Decay1Mul = in.Decay1Mul;
  voice.Decay2Mul = in.Decay2Mul;
  voice.ReleaseMul = in.ReleaseMul;
  voice.SustainLevel = in.SustainSelect >= 0 && in.SustainSelect <= 15
                           ? SustainAttenuation[in.SustainSelect] * uint32_t(level) >> 8
                           : uint32_t(level);
  voice.Pan = cs.PanOverride ? cs.PanShift : in.Pan;
  voice.SendShift = cs.SendShift ? cs.SendShift : 4;
  voice.Channel = int8_t(channel);
  voice.AppliedBend = cs.Bend;
  voice.Gain = cs.Expression * cs.Volume >> 8;
  if (in.LfoOn) {
    voice.LfoOn = 1;
    voice.LfoPeriod = (*current_lfo_row_)[in.LfoRate & 7];
    voice.AppliedModulation = cs.Modulation;
    voice.AppliedPressure = cs.Pressure;
    voice.AppliedTremoloControl = cs.TremoloControl;
    const int vib = std::min(cs.Pressure + cs.Modulation, 127);
    voice.VibratoDepth = vib ? VibratoDepthTable[6] * vib >> 7 : VibratoDepthTable[in.VibratoIndex & 7];
    const int trem = std::min(cs.TremoloControl + cs.Pressure, 127);
    voice.TremoloDepth = trem ? TremoloDepthTable[6] * trem >> 7 : TremoloDepthTable[in.TremoloIndex & 7];
    if (voice.VibratoDepth != 0) {
      voice.VibratoInc = voice.VibratoDepth / voice.LfoPeriod;
      voice.VibratoPhase = 0;
    }
    if (voice.TremoloDepth != 0) {
      voice.TremoloInc = voice.TremoloDepth / (2 * voice.LfoPeriod);
      voice.TremoloPhase = 0;
    }
  } else {
    voice.LfoOn = 0;
    voice.VibratoDepth = 0;
    voice.TremoloDepth = 0;
  }
  voice.EnvState = ENV_START;  // published: the renderer plays it from here on
  voice.Layered = in.LayerFlag ? 1 : 0;
  *layered = in.LayerFlag != 0;
  return true;
}

void Engine::NoteOff(int channel, int key) {
  for (int round = 0; round < 2; ++round) {
    const int v = pool_.ReleaseVoice(channel, key);
    if (v < 0) return;
    if (channel == kDrumChannel && key != 71 && key != 72) return;  // drums play their envelope out
    if (channels_[channel].Sustain) continue;  // the pedal's release sweep ends it later
    VoiceState& voice = state_.Voices[v];
    // A voice already off (all notes off, or ended) stays off.
    if (voice.EnvState != ENV_OFF) voice.EnvState = ENV_RELEASE;
    if (!voice.Layered) return;
  }
}

}  // namespace vtone
