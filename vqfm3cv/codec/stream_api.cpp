// The wave-stream functions of the ring-3 API: client registers in, stream operations, the
// codec's requested format kept in step with the stream, and a kick of the mixer ring whenever
// there is something new to play. Every function answers in AX with the carry clear.
#include "vqfm3cv/codec/stream_api.h"

#include <array>

#include "platform/memory.h"
#include "platform/regs.h"
#include "platform/vmm.h"
#include "shared/vblend_api.h"
#include "vqfm3cv/codec/codec_rates.h"
#include "vqfm3cv/codec/codec_state.h"
#include "vqfm3cv/codec/dma_program.h"
#include "vqfm3cv/codec/mix_ring.h"
#include "vqfm3cv/codec/ring_state.h"
#include "vqfm3cv/codec/stream_state.h"
#include "vqfm3cv/codec/wave_stream.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/frame.h"
#include "vqfm3cv/core/instance_list.h"
#include "vqfm3cv/core/interrupts_off.h"

namespace vqfm3cv {

namespace vb = shared::vblend;
using platform::Regs;

namespace {

// Handlers decode the caller's registers, check them and pass the work to the Stream functions,
// which share the slot queue with the mixer's interrupt-time fill. Open must come before start,
// and buffers, pause, resume and reset are refused until start has succeeded. Start sets
// kMixWaveRunning, open and stop clear it, and volume and peak reach the mixer only while it is
// set. Functions that touch the ring need ECX to match an instance and fail otherwise.
constexpr uint32_t kNotifyWaveStream = 1;
constexpr uint32_t kPhaseBegin = 1;
constexpr uint32_t kPhaseEnd = 2;
constexpr uint32_t kExpandRate = 48000;
constexpr uint32_t kStoppedRate = 44100;
constexpr uint32_t kMixerVersion1 = 0x10000;

// Searched from the last entry to the first.
constexpr std::array<uint32_t, 14> kStreamRates = {8000,  9600,  16000, 27420, 32000, 48000, 5510,
                                                   6620,  11025, 18900, 22050, 33075, 37800, 44100};

uint32_t SnapStreamRate(uint32_t rate) {
  for (size_t i = kStreamRates.size(); i-- > 0;)
    if (kStreamRates[i] == rate) return rate;
  // An unlisted rate is replaced, not rounded to a neighbour: 12000 gives kDefaultRate, not 11025.
  return kDefaultRate;
}

void SetCodecShift(Vqfm3cv& d) {
  CodecStreamFormat& f = d.codec.format;
  // The shift is log2 of the bytes per frame: format 0 gives 1 byte, 1 and 2 give 2, 3 gives 4.
  f.RequestedFrameShift = f.RequestedPlaybackFormat == 0 ? 0 : f.RequestedPlaybackFormat <= 2 ? 1 : 2;
}

bool Answer(ApiCall& call, uint32_t result) {
  SetAx(call.client, uint16_t(result));
  return true;
}

// A 16:16 client address of `bytes` bytes, all inside the caller's segment; nullopt otherwise.
std::optional<uint32_t> MapClientRange(ApiCall& call, uint32_t address, uint32_t bytes) {
  const uint16_t segment = uint16_t(address >> 16);
  const uint16_t offset = uint16_t(address);
  const auto seg = call.d.vmm.ClientSegment(call.vm, segment);
  // The limit is the last valid offset. The 64-bit sum cannot wrap: offset 0xFFF0 with 24 bytes
  // ends at 0x10007 and fails against limit 0xFFFF.
  if (!seg || bytes == 0 || uint64_t(offset) + bytes - 1 > seg->limit) return std::nullopt;
  const uint32_t flat = call.d.vmm.MapFlat(call.vm, segment, offset);
  if (flat == 0xFFFFFFFFu) return std::nullopt;
  return flat;
}

uint32_t ReadPosition(Vqfm3cv& d, uint32_t unit) {
  InterruptsOff guard(d.cpu);
  const RingState& r = d.ring;
  const CodecStreamFormat& f = d.codec.format;
  int32_t offset = int32_t(DmaReadAddress(d, uint8_t(r.RingDmaChannel))) - int32_t(r.PlayingBlockPhysLow);
  if (r.RingDmaChannel > 3) offset >>= 1;
  return StreamPosition(d, f.CurrentRate, f.CurrentFrameShift, r.BlockFrames, offset, unit, kRingBlocks);
}

}  // namespace

bool ApiStreamOpen(ApiCall& call) {
  Vqfm3cv& d = call.d;
  // A second open would lose the first one's slot table and bounce buffers.
  if (d.stream.Opened) return Answer(call, kStreamFailed);
  d.stream.StreamVm = call.vm;
  // A 16:16 address, later called in StreamVm; PostStreamNotify posts nothing unless both are set.
  d.stream.StreamCallback = call.client.eax;
  const Regs version = d.CallService(vb::ServiceNumber(vb::kGetVersion), {});
  if (version.eax < kMixerVersion1) return Answer(call, kStreamFailed);
  const uint32_t result = StreamAllocQueue(d);
  d.ring.MixStateFlags &= ~kMixWaveRunning;
  return Answer(call, result);
}

bool ApiStreamStart(ApiCall& call) {
  Vqfm3cv& d = call.d;
  const uint32_t instance = KeyedInstance(call);
  // Refused before anything changes: no open, or already started.
  if (instance == 0 || !d.stream.Opened || d.stream.Started) return Answer(call, kStreamFailed);
  const uint8_t expand = uint8_t(call.client.ebx >> 16);
  const uint32_t rate = SnapStreamRate(expand ? kExpandRate : call.client.eax);
  const uint32_t format = uint8_t(call.client.ebx) <= 2 ? uint8_t(call.client.ebx) : 3;
  CodecStreamFormat& f = d.codec.format;
  f.RequestedRate = rate;
  f.RequestedPlaybackFormat = 3;
  SetCodecShift(d);
  MixDmaReconfigure(d, instance);
  if (StreamStart(d, call.client.ecx, rate, format, d.ring.RingDmaChannel) != kStreamOk)
    return Answer(call, kStreamFailed);
  d.stream.ExpandFlag = expand;
  StreamSetVolume(d, d.stream.StreamVolume);
  d.ring.MixStateFlags |= kMixWaveRunning;
  Notify(d, kNotifyWaveStream, kPhaseBegin);
  return Answer(call, kStreamOk);
}

bool ApiStreamStop(ApiCall& call) {
  Vqfm3cv& d = call.d;
  const uint32_t instance = KeyedInstance(call);
  if (instance == 0) return Answer(call, kStreamFailed);
  if (const uint32_t result = StreamStop(d); result != kStreamOk) return Answer(call, result);
  d.ring.MixStateFlags &= ~kMixWaveRunning;
  CodecStreamFormat& f = d.codec.format;
  f.RequestedRate = kStoppedRate;
  f.RequestedPlaybackFormat = 3;
  SetCodecShift(d);
  MixDmaReconfigure(d, instance);
  WssSetFormat(d, instance);
  Notify(d, kNotifyWaveStream, kPhaseEnd);
  return Answer(call, kStreamOk);
}

bool ApiStreamAddBuffer(ApiCall& call) {
  Vqfm3cv& d = call.d;
  const uint32_t instance = KeyedInstance(call);
  if (instance == 0) return Answer(call, kStreamFailed);
  // The fill reads queued memory at interrupt time, and only the stream's VM has its queue
  // dropped when it ends: another VM's memory could go away under a queued slot.
  if (call.vm != d.stream.StreamVm) return Answer(call, kStreamFailed);
  const auto header = MapClientRange(call, call.client.eax, kWaveHdrBytes);
  if (!header) return Answer(call, kStreamFailed);
  const uint32_t length = d.mem.Read32(*header + kWaveHdrLength);
  const auto data = MapClientRange(call, call.client.ebx, length);
  if (!data) return Answer(call, kStreamFailed);
  if (StreamAddBuffer(d, *header, *data, length) != kStreamOk) return Answer(call, kStreamFailed);
  MixDmaKick(d, instance);
  return Answer(call, kStreamOk);
}

bool ApiStreamPause(ApiCall& call) {
  Vqfm3cv& d = call.d;
  InterruptsOff guard(d.cpu);
  // Pins the position reported while paused to this moment.
  ReadPosition(d, 0);
  return Answer(call, StreamPause(d));
}

bool ApiStreamResume(ApiCall& call) {
  Vqfm3cv& d = call.d;
  const uint32_t instance = KeyedInstance(call);
  if (instance == 0) return Answer(call, kStreamFailed);
  const uint32_t result = StreamResume(d);
  if (result == kStreamOk) {
    CMixerSvc5(d);
    MixDmaKick(d, instance);
  }
  return Answer(call, result);
}

// ECX becomes the new callback reference without an instance lookup, and one notification covers
// all returned buffers.
bool ApiStreamReset(ApiCall& call) { return Answer(call, StreamReset(call.d, call.client.ecx)); }

// Sets the loop count to 1, so the current pass still plays to its end.
bool ApiStreamBreakLoop(ApiCall& call) { return Answer(call, StreamBreakLoop(call.d)); }

bool ApiStreamGetPosition(ApiCall& call) {
  // AX picks the unit: 1 is milliseconds, 4 bytes, anything else frames. At 44100 with 4-byte
  // frames, 44100 frames read as 1000 or 176400.
  const uint32_t p = ReadPosition(call.d, Lo16(call.client.eax));
  call.client.eax = p;
  call.client.ebx = p >> 16;
  return true;
}

bool ApiStreamSetVolume(ApiCall& call) {
  Vqfm3cv& d = call.d;
  // Kept even when nothing runs, for the next start to apply.
  d.stream.StreamVolume = call.client.eax;
  call.client.eax = (d.ring.MixStateFlags & kMixWaveRunning) ? StreamSetVolume(d, d.stream.StreamVolume) : 0;
  return true;
}

bool ApiStreamClose(ApiCall& call) { return Answer(call, StreamFreeQueue(call.d)); }

bool ApiStreamPeak(ApiCall& call) {
  Vqfm3cv& d = call.d;
  uint32_t peak = 0;
  if (d.ring.MixStateFlags & kMixWaveRunning) {
    Regs r;
    r.edx = d.stream.StreamMixerHandle;
    peak = d.CallService(vb::ServiceNumber(vb::kGetPeak), r).eax;
  }
  SetAx(call.client, uint16_t(peak));
  // Only BX is replaced; the upper half of EBX survives, unlike in ApiStreamGetPosition.
  call.client.ebx = (call.client.ebx & 0xFFFF0000u) | (peak >> 16);
  return true;
}

}  // namespace vqfm3cv
