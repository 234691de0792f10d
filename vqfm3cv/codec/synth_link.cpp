// The synthesizer link: the engine's start, stop and reset as one step each with its mixer
// input, and the path of every MIDI message to the engine and then to the mixer and the ring.
#include "vqfm3cv/codec/synth_link.h"

#include "platform/regs.h"
#include "shared/vblend_api.h"
#include "shared/vtone_api.h"
#include "vqfm3cv/codec/codec_state.h"
#include "vqfm3cv/codec/link_state.h"
#include "vqfm3cv/codec/mix_ring.h"
#include "vqfm3cv/codec/ring_state.h"
#include "vqfm3cv/core/arbitration.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/frame.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/core/interrupts_off.h"

namespace vqfm3cv {

namespace tone = shared::vtone;
namespace blend = shared::vblend;
using platform::Regs;

namespace {

// The engine's configuration calls carry the open handle, the others the start handle; the
// engine examines neither.
Regs ToneCall(Vqfm3cv& d, tone::Service service, uint32_t handle, uint32_t eax = 0, uint32_t ecx = 0,
              uint32_t esi = 0) {
  Regs r;
  r.eax = eax;
  r.ecx = ecx;
  r.esi = esi;
  r.edx = handle;
  return d.CallService(tone::ServiceNumber(service), r);
}

uint32_t ToneConfigure(Vqfm3cv& d, tone::Service service, uint32_t eax, uint32_t ecx = 0) {
  return ToneCall(d, service, d.link.SynthOpenHandle, eax, ecx).eax;
}

uint32_t ToneCommand(Vqfm3cv& d, tone::Service service, uint32_t eax = 0, uint32_t ecx = 0, uint32_t esi = 0) {
  return ToneCall(d, service, d.link.SynthStartHandle, eax, ecx, esi).eax;
}

uint32_t BlendCall(Vqfm3cv& d, blend::Service service, uint32_t handle, uint32_t eax = 0) {
  Regs r;
  r.edx = handle;
  r.eax = eax;
  return d.CallService(blend::ServiceNumber(service), r).eax;
}

bool StopPending(Vqfm3cv& d) { return d.ring.MixRequestFlags & kMixSynthStopPending; }

// Messages are dropped while a stop is owed to the running link. Owed with no link running, the
// stop has nothing left to do: it counts as done, so that the message is reported, not swallowed.
bool DropMessage(Vqfm3cv& d) {
  if (!StopPending(d)) return false;
  if (d.ring.MixStateFlags & kMixSynthRunning) return true;
  d.ring.MixRequestFlags &= ~kMixSynthStopPending;
  return false;
}

// The mixer input runs again and the ring restarts a stopped output.
void WakeOutput(Vqfm3cv& d) {
  if (d.ring.MixSuspended) return;  // the resume runs the input again
  BlendCall(d, blend::kRun, d.link.SynthStreamHandle);
  MixDmaKick(d, d.core.CurrentInstance);
}

}  // namespace

uint32_t SnapSynthRate(uint32_t rate) {
  return rate == 11025 || rate == 22050 || rate == 44100 ? rate : 22050;
}

uint32_t SynthLinkStart(Vqfm3cv& d, uint32_t instance) {
  InterruptsOff guard(d.cpu);
  LinkState& link = d.link;
  const DeviceInstance& inst = d.Instance(instance);
  if ((inst.SingleDma && (inst.WaveInOwner || inst.SbOwner)) || (d.ring.MixStateFlags & kMixSynthRunning))
    return kSynthLinkBusy;
  const uint32_t playback_dma = inst.PlaybackDma;

  link.SynthRate = SnapSynthRate(link.SynthRate);
  CodecStreamFormat& format = d.codec.format;
  format.RequestedRate = link.SynthRate;
  format.RequestedPlaybackFormat = 3;
  format.RequestedFrameShift = 2;
  MixDmaReconfigure(d, instance);
  d.ring.MixRequestFlags &= ~kMixSynthRateChanged;

  if (ToneConfigure(d, tone::kSetParam, tone::kParamInterpolation, 1) != tone::kOk) return kSynthLinkFailed;
  if (ToneConfigure(d, tone::kSetParam, tone::kParamSend, link.SynthEffect) != tone::kOk) return kSynthLinkFailed;
  if (ToneConfigure(d, tone::kSetMasterVolume, 0xFFFFFFFFu) != tone::kOk) return kSynthLinkFailed;
  if (ToneConfigure(d, tone::kSetRate, link.SynthRate) != tone::kOk) return kSynthLinkFailed;
  const uint32_t started = ToneConfigure(d, tone::kStart, 0);
  if (!tone::IsHandleResult(started)) return kSynthLinkFailed;
  link.SynthStartHandle = started;
  // Stored for the next start; this one runs with the count stored before.
  if (ToneCommand(d, tone::kSetPolyphony, tone::kPolyphonyKey, link.SynthVoices) != tone::kOk)
    return kSynthLinkFailed;
  const uint32_t entry = ToneConfigure(d, tone::kSetParam, tone::kParamRenderEntry);

  Regs open;
  open.eax = link.SynthRate;
  open.ebx = link.SynthFormat;
  open.ecx = entry;
  open.edx = link.SynthOpenHandle;  // what the mixer passes back to the render entry
  open.edi = playback_dma;  // read by the mixer for an output channel only
  const uint32_t handle = d.CallService(blend::ServiceNumber(blend::kOpen), open).eax;
  if (int32_t(handle) >= 0) return kSynthLinkFailed;
  link.SynthStreamHandle = handle;
  BlendCall(d, blend::kSetVolume, handle, link.SynthStreamVolume);  // paused until the first message

  d.ring.MixStateFlags |= kMixSynthRunning;
  // A stop owed to an earlier run is void now: keeping it would drop every message of this one.
  d.ring.MixRequestFlags &= ~kMixSynthStopPending;
  Notify(d, kNotifySynthLink, kPhaseBegin);
  return kSynthLinkOk;
}

uint32_t SynthLinkStop(Vqfm3cv& d) {
  InterruptsOff guard(d.cpu);
  LinkState& link = d.link;
  const uint32_t stopped = ToneCommand(d, tone::kStop);
  // A pending stop whose engine is already stopped has nothing left to wait for.
  const bool already = stopped == tone::kWrongState && StopPending(d);
  if (stopped != tone::kOk && !already) return stopped;
  if ((d.ring.MixStateFlags & kMixSynthRunning) || !already) {
    if (const uint32_t closed = BlendCall(d, blend::kClose, link.SynthStreamHandle); closed != blend::kOk)
      return closed;  // no input channel open
    link.SynthStreamHandle = kSynthNoStream;
    d.ring.MixStateFlags &= ~kMixSynthRunning;
    Notify(d, kNotifySynthLink, kPhaseEnd);
  }
  d.ring.MixRequestFlags &= ~kMixSynthStopPending;
  if (link.SynthClosePending) {
    link.SynthClosePending = 0;
    ToneConfigure(d, tone::kClose, 0);
  }
  return kSynthLinkOk;
}

uint32_t SynthLinkReset(Vqfm3cv& d) { return ToneCommand(d, tone::kReset); }

uint32_t SynthLinkShortMessage(Vqfm3cv& d, uint32_t message) {
  if (DropMessage(d)) return kSynthLinkOk;
  if (const uint32_t r = ToneCommand(d, tone::kShortMsg, message); r != tone::kOk) return r;
  WakeOutput(d);
  return kSynthLinkOk;
}

uint32_t SynthLinkLongMessage(Vqfm3cv& d, uint32_t bytes, uint32_t count) {
  if (DropMessage(d)) return kSynthLinkOk;
  if (const uint32_t r = ToneCommand(d, tone::kLongMsg, 0, count, bytes); r != tone::kOk) return r;
  WakeOutput(d);
  return kSynthLinkOk;
}

// The mixer calls the synthesizer's own render entry, so the link has no code of its own to register.
void RegisterSynthLinkCode(Vqfm3cv&) {}

}  // namespace vqfm3cv
