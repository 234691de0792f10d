// The synthesizer functions of the ring-3 API: open and close, the settings of the next link
// start, start and stop of the link, MIDI messages, volume and peaks of the synthesizer's mixer
// input. Each answers in the caller's AX (and BX or EAX where named) with the carry clear.
#include "vqfm3cv/codec/synth_api.h"

#include "platform/regs.h"
#include "platform/vmm.h"
#include "shared/vblend_api.h"
#include "shared/vtone_api.h"
#include "vqfm3cv/codec/link_state.h"
#include "vqfm3cv/codec/ring_state.h"
#include "vqfm3cv/codec/synth_link.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/instance_list.h"
#include "vqfm3cv/core/interrupts_off.h"
#include "vqfm3cv/discovery/discovery_state.h"

namespace vqfm3cv {

namespace tone = shared::vtone;
namespace blend = shared::vblend;
using platform::Regs;

namespace {

constexpr uint32_t kDefaultVoices = 24;

bool IsSupportedVoiceCount(uint32_t voices) { return voices == 8 || voices == 16 || voices == 24 || voices == 32; }

uint32_t ToneCall(Vqfm3cv& d, tone::Service service, uint32_t eax = 0, uint32_t ecx = 0) {
  Regs r;
  r.eax = eax;
  r.ecx = ecx;
  r.edx = service == tone::kSetPolyphony ? d.link.SynthStartHandle : d.link.SynthOpenHandle;
  return d.CallService(tone::ServiceNumber(service), r).eax;
}

uint32_t BlendCall(Vqfm3cv& d, blend::Service service, uint32_t handle, uint32_t eax = 0) {
  Regs r;
  r.edx = handle;
  r.eax = eax;
  return d.CallService(blend::ServiceNumber(service), r).eax;
}

bool LinkRunning(const Vqfm3cv& d) { return d.ring.MixStateFlags & kMixSynthRunning; }

void SetBx(platform::ClientRegs& c, uint16_t v) { c.ebx = (c.ebx & 0xFFFF0000u) | v; }

// Answers a 32-bit value as AX (low word) and BX (high word).
void AnswerAxBx(ApiCall& call, uint32_t value) {
  SetAx(call.client, Lo16(value));
  SetBx(call.client, uint16_t(value >> 16));
}

// The MIDI bytes [offset, offset + count) of the caller's segment; they must all lie inside it.
uint32_t MapMidiBytes(ApiCall& call, uint16_t segment, uint16_t offset, uint32_t count) {
  const auto s = call.d.vmm.ClientSegment(call.vm, segment);
  if (!s || (count != 0 && uint64_t(offset) + count - 1 > s->limit)) return 0xFFFFFFFF;
  return call.d.vmm.MapFlat(call.vm, segment, offset);
}

}  // namespace

bool ApiSynthOpen(ApiCall& call) {
  Vqfm3cv& d = call.d;
  LinkState& link = d.link;
  const SynthProfile& profile = d.discovery.synth;
  link.SynthStreamVolume = 0xFFFFFFFFu;
  link.MpuOutMode = profile.TonegenMPUOutMode;
  link.SynthRate = profile.TonegenRate;  // the start snaps it
  // The engine has voice records for these counts only.
  link.SynthVoices = IsSupportedVoiceCount(profile.TonegenVoices) ? profile.TonegenVoices : kDefaultVoices;
  link.SynthEffect = profile.TonegenEffect;
  const uint32_t r = ToneCall(d, tone::kOpen);
  if (tone::IsHandleResult(r)) {
    link.SynthOpenHandle = r;
    SetAx(call.client, kApiResultOk);
  } else {
    SetAx(call.client, Lo16(r));
  }
  return true;
}

bool ApiSynthGet(ApiCall& call) {
  const LinkState& link = call.d.link;
  switch (call.client.eax) {
    case 0: AnswerAxBx(call, link.SynthRate); break;
    case 1: AnswerAxBx(call, link.SynthVoices); break;
    case 2: AnswerAxBx(call, link.SynthEffect); break;
    case 3: AnswerAxBx(call, link.MpuOutMode); break;
    default: AnswerAxBx(call, 0xFFFFFFFFu); break;
  }
  return true;
}

// A running link keeps its rate; the new one applies at the next start.
bool ApiSynthSetRate(ApiCall& call) {
  Vqfm3cv& d = call.d;
  d.discovery.synth.TonegenRate = call.client.eax;
  d.link.SynthRate = SnapSynthRate(call.client.eax);
  d.ring.MixRequestFlags |= kMixSynthRateChanged;
  SetAx(call.client, kApiResultOk);
  return true;
}

bool ApiSynthSetVoices(ApiCall& call) {
  Vqfm3cv& d = call.d;
  const uint32_t voices = call.client.eax;
  const uint32_t r = ToneCall(d, tone::kSetPolyphony, tone::kPolyphonyKey, voices);
  d.link.SynthVoices = r == tone::kOk ? voices : kDefaultVoices;
  SetAx(call.client, Lo16(r));
  return true;
}

bool ApiSynthSetEffect(ApiCall& call) {
  Vqfm3cv& d = call.d;
  const uint32_t effect = call.client.eax;
  const uint32_t r = ToneCall(d, tone::kSetParam, tone::kParamSend, effect);
  d.link.SynthEffect = r == tone::kOk ? effect : 0;
  SetAx(call.client, Lo16(r));
  return true;
}

bool ApiSynthStart(ApiCall& call) {
  const uint32_t instance = KeyedInstance(call);
  SetAx(call.client, instance ? Lo16(SynthLinkStart(call.d, instance)) : kApiResultFailure);
  return true;
}

bool ApiSynthStop(ApiCall& call) {
  SetAx(call.client, Lo16(SynthLinkStop(call.d)));
  return true;
}

bool ApiSynthReset(ApiCall& call) {
  SetAx(call.client, Lo16(SynthLinkReset(call.d)));
  return true;
}

bool ApiSynthShortMsg(ApiCall& call) {
  SetAx(call.client, Lo16(SynthLinkShortMessage(call.d, call.client.eax)));
  return true;
}

// EAX is a 16:16 address; the caller's ES is not touched, as the mapping takes the segment itself.
bool ApiSynthLongMsg(ApiCall& call) {
  const uint32_t address = call.client.eax;
  const uint32_t count = call.client.ebx;
  const uint32_t linear = MapMidiBytes(call, uint16_t(address >> 16), Lo16(address), count);
  SetAx(call.client, linear == 0xFFFFFFFF ? kApiResultFailure : Lo16(SynthLinkLongMessage(call.d, linear, count)));
  return true;
}

// The volume applies to every later link start as well.
bool ApiSynthSetVolume(ApiCall& call) {
  Vqfm3cv& d = call.d;
  const uint32_t volume = call.client.eax;
  d.link.SynthStreamVolume = volume;
  call.client.eax = LinkRunning(d) ? BlendCall(d, blend::kSetVolume, d.link.SynthStreamHandle, volume) : 0;
  return true;
}

// A running link is reset and stopped first, so that the mixer never renders through the page
// that the close gives back; a refused stop stays pending and the page goes once it succeeds.
bool ApiSynthClose(ApiCall& call) {
  Vqfm3cv& d = call.d;
  LinkState& link = d.link;
  {
    InterruptsOff guard(d.cpu);
    if (LinkRunning(d)) {
      SynthLinkReset(d);
      if (SynthLinkStop(d) != kSynthLinkOk) {
        d.ring.MixRequestFlags |= kMixSynthStopPending;
        link.SynthClosePending = 1;
      }
    }
  }
  if (!link.SynthClosePending) ToneCall(d, tone::kClose);
  SynthProfile& profile = d.discovery.synth;
  profile.TonegenMPUOutMode = link.MpuOutMode;
  profile.TonegenVoices = link.SynthVoices;
  profile.TonegenEffect = link.SynthEffect;
  SetAx(call.client, kApiResultOk);
  return true;
}

// The MPU-401 traps read the mode at every access.
bool ApiSynthSetMpuOutMode(ApiCall& call) {
  call.d.link.MpuOutMode = call.client.eax;
  SetAx(call.client, kApiResultOk);
  return true;
}

bool ApiSynthPeak(ApiCall& call) {
  Vqfm3cv& d = call.d;
  AnswerAxBx(call, LinkRunning(d) ? BlendCall(d, blend::kGetPeak, d.link.SynthStreamHandle) : 0);
  return true;
}

bool ApiSynthRunning(ApiCall& call) {
  if (!KeyedInstance(call)) return false;
  SetAx(call.client, (call.d.ring.MixStateFlags & kMixSynthRunning) ? 1 : 0);
  return true;
}

}  // namespace vqfm3cv
