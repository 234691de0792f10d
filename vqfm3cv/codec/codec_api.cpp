// The codec functions of the ring-3 API. Direct codec use takes the codec's rate and capture
// format out of the mixer path's hands: a running stream's ring is restarted at the caller's
// rate (the mixer resamples into it), an idle codec is simply set; the end gives the mixer
// path its 44.1 kHz 16-bit stereo back once no stream holds the output.
#include "vqfm3cv/codec/codec_api.h"

#include "vqfm3cv/codec/codec_rates.h"
#include "vqfm3cv/codec/codec_regs.h"
#include "vqfm3cv/codec/codec_state.h"
#include "vqfm3cv/codec/mix_ring.h"
#include "vqfm3cv/codec/ring_state.h"
#include "vqfm3cv/core/arbitration.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/frame.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/core/instance_list.h"
#include "vqfm3cv/core/interrupts_off.h"

namespace vqfm3cv {

namespace {

constexpr uint32_t kMixerRate = 44100;
constexpr uint32_t kMixerFormat = 3;  // 16-bit stereo
constexpr uint8_t kInputControls[] = {0, 1};  // I0 and I1, left and right input
constexpr uint8_t kMicBoost = 0x20;

// The instance by the key in ECX, when it has a codec: without one, WssBase is 0 and the codec
// offsets would land on the PC's DMA controller.
uint32_t CodecInstance(ApiCall& call) {
  const uint32_t instance = KeyedInstance(call);
  if (!instance || call.d.Instance(instance).WssBase == 0) return 0;
  return instance;
}

}  // namespace

bool ApiGetTicks(ApiCall& call) {
  InterruptsOff off(call.d.cpu);
  SetAx(call.client, call.d.Instance(call.d.core.CurrentInstance).TimerTicks);
  return true;
}

bool ApiDecTicks(ApiCall& call) {
  InterruptsOff off(call.d.cpu);
  DeviceInstance& inst = call.d.Instance(call.d.core.CurrentInstance);
  if (inst.TimerTicks != 0) inst.TimerTicks = uint16_t(inst.TimerTicks - 1);
  return true;
}

bool ApiDirectCodecBegin(ApiCall& call) {
  Vqfm3cv& d = call.d;
  const uint32_t instance = CodecInstance(call);
  if (!instance) return false;
  const uint32_t rate = call.client.eax;
  const uint32_t capture = Lo16(call.client.ebx);
  // Only the table's rates have a clock select and a block length, and a capture format above
  // 3 has no format bits: either would leave the codec unprogrammable from here on while the
  // ring is reshaped for a rate it does not play.
  if (!WssRateIndex(rate) || capture >= kFormatBits.size()) return false;
  CodecStreamFormat& f = d.codec.format;
  RingState& r = d.ring;
  f.RequestedRate = rate;
  f.RequestedCaptureFormat = capture;
  {
    InterruptsOff off(d.cpu);
    if (r.MixStateFlags & (kMixSynthRunning | kMixWaveRunning)) {
      MixDmaRestart(d, instance);
    } else {
      f.CurrentRate = f.RequestedRate;
      f.CurrentCaptureFormat = f.RequestedCaptureFormat;
      // One channel for both directions on an early chip: playback runs in the capture format.
      if (d.Instance(instance).SingleDmaEarly == 1) f.CurrentPlaybackFormat = f.RequestedCaptureFormat;
      WssSetFormat(d, instance);
    }
    r.MixStateFlags |= kMixDirectCodec;
  }
  Notify(d, kNotifyDirectCodec, kPhaseBegin);
  return true;
}

bool ApiDirectCodecEnd(ApiCall& call) {
  Vqfm3cv& d = call.d;
  const uint32_t instance = CodecInstance(call);
  if (!instance) return false;
  {
    InterruptsOff off(d.cpu);
    d.ring.MixStateFlags &= ~kMixDirectCodec;
    CodecStreamFormat& f = d.codec.format;
    f.RequestedRate = kMixerRate;
    f.RequestedPlaybackFormat = kMixerFormat;
    // A running stream keeps the output as it is; the stream's own stop reconfigures it.
    MixDmaReconfigure(d, instance);
    WssSetFormat(d, instance);
  }
  Notify(d, kNotifyDirectCodec, kPhaseEnd);
  return true;
}

bool ApiMicBoost(ApiCall& call) {
  Vqfm3cv& d = call.d;
  const uint32_t instance = CodecInstance(call);
  if (!instance) return false;
  const uint16_t base = d.Instance(instance).WssBase;
  const bool on = uint8_t(call.client.eax) == 1;
  for (const uint8_t index : kInputControls) {
    // A read that timed out leaves no value to write back.
    const auto value = WssReadReg(d, base, index);
    if (!value) return false;
    const uint8_t boosted = uint8_t((*value & ~kMicBoost) | (on ? kMicBoost : 0));
    if (!WssWriteReg(d, base, index, boosted)) return false;
  }
  return true;
}

}  // namespace vqfm3cv
