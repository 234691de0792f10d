// The mixer DMA ring: the 8237 reads four blocks in auto-initialize mode while the codec raises
// one playback interrupt per block, and the mixer renders each block again behind the DMA.
// Start and stop are test-and-set on MIX_DMA_RUNNING with interrupts off, so the API, the port
// traps and the codec interrupt can all reach them.
#include "vqfm3cv/codec/mix_ring.h"

#include <algorithm>

#include "platform/code_table.h"
#include "platform/memory.h"
#include "platform/regs.h"
#include "shared/sample_format.h"
#include "shared/vblend_api.h"
#include "vqfm3cv/codec/codec_rates.h"
#include "vqfm3cv/codec/codec_regs.h"
#include "vqfm3cv/codec/codec_save.h"
#include "vqfm3cv/codec/codec_state.h"
#include "vqfm3cv/codec/dma_program.h"
#include "vqfm3cv/codec/link_state.h"
#include "vqfm3cv/codec/ring_state.h"
#include "vqfm3cv/codec/stream_state.h"
#include "vqfm3cv/codec/synth_link.h"
#include "vqfm3cv/codec/wave_stream.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/core/interrupts_off.h"

namespace vqfm3cv {

namespace vb = shared::vblend;
using platform::Regs;

namespace {

bool WordChannel(const RingState& r) { return r.RingDmaChannel >= vb::kFirstWordDmaChannel; }

uint32_t FrameShiftOf(uint32_t format) {
  return shared::FrameShift(shared::SampleFormat(format & 3));
}

uint32_t Mixer(Vqfm3cv& d, vb::Service service, Regs regs) {
  return d.CallService(vb::ServiceNumber(service), regs).eax;
}

uint32_t MixerOnHandle(Vqfm3cv& d, vb::Service service, uint32_t handle) {
  Regs r;
  r.edx = handle;
  return Mixer(d, service, r);
}

// Block length of CurrentRate; a rate outside the table keeps the length in force.
void TakeBlockLength(Vqfm3cv& d) {
  RingState& r = d.ring;
  if (const auto frames = WssBlockLength(d)) r.BlockFrames = *frames;
  // CurrentRate and CurrentFrameShift must already hold the new values here: 112 frames with shift
  // 2 make 448 bytes, from which MixDmaSetBlocks derives the block addresses and the DMA count.
  r.BlockBytes = r.BlockFrames << d.codec.format.CurrentFrameShift;
  MixDmaSetBlocks(d);
}

void FillSilence(Vqfm3cv& d) {
  const RingState& r = d.ring;
  const uint32_t format = d.codec.format.CurrentPlaybackFormat;
  const uint8_t value = format <= 1 ? shared::kSilence8 : 0;
  uint32_t bytes = (kRingBlocks * r.BlockFrames) << FrameShiftOf(format);
  if (WordChannel(r)) bytes *= 2;
  // Four blocks of 112 frames with shift 2 come to 1792 bytes, or 3584 on a word channel; the min
  // keeps a longer fill inside the allocation.
  d.mem.Fill(r.RingLinear, value, std::min(bytes, r.RingBytes));
}

}  // namespace

bool MixRingUsable(const Vqfm3cv& d) {
  const RingState& r = d.ring;
  const uint32_t needed = WordChannel(r) ? kRingBytes16BitChannel : kRingBytes8BitChannel;
  // The comparison with BlockLinear[0] shows that MixDmaLayOut has run for this ring; before that
  // the block addresses mean nothing.
  return r.RingPageHandle != 0 && r.RingLinear != 0 && r.RingBytes >= needed &&
         r.BlockFrames <= kMaxBlockFrames && r.BlockLinear[0] == r.RingLinear;
}

uint32_t MixBlockStride(const Vqfm3cv& d) {
  return WordChannel(d.ring) ? 2 * d.ring.BlockBytes : d.ring.BlockBytes;
}

void MixDmaSetBlocks(Vqfm3cv& d) {
  RingState& r = d.ring;
  // The count is in the channel's own units, so the same 1792 means bytes on an 8-bit channel and
  // words on a 16-bit one, which is why the stride doubles there. Block 0 is the anchor set by
  // MixDmaLayOut; each later address builds on the one before.
  r.RingDmaCount = kRingBlocks * r.BlockBytes;
  const uint32_t stride = MixBlockStride(d);
  for (uint32_t i = 1; i < kRingBlocks; ++i) {
    r.BlockPhys[i] = r.BlockPhys[i - 1] + stride;
    r.BlockLinear[i] = r.BlockLinear[i - 1] + stride;
  }
}

void MixDmaLayOut(Vqfm3cv& d) {
  RingState& r = d.ring;
  r.BlockPhys[0] = r.RingPhys;
  r.BlockLinear[0] = r.RingLinear;
  r.PlayingBlockPhysLow = r.RingPhys & 0xFFFF;
  r.BlockBytes = r.BlockFrames << d.codec.format.CurrentFrameShift;
  MixDmaSetBlocks(d);
}

void MixDmaStart(Vqfm3cv& d, uint32_t instance) {
  InterruptsOff guard(d.cpu);
  RingState& r = d.ring;
  // A running ring keeps its 8237 programming and fill position. A caller that changes the layout
  // has to stop the ring first, as MixDmaRestart does.
  if (r.MixStateFlags & kMixDmaRunning) return;
  // A ring that is missing or too small for four blocks is never handed to the 8237.
  if (!MixRingUsable(d)) return;
  r.MixStateFlags |= kMixDmaRunning;
  const DeviceInstance& inst = d.Instance(instance);
  const uint16_t base = inst.WssBase;
  if (inst.ChipGeneration < 2) WssTrdOn(d, base);
  FillSilence(d);
  WssStartPlayback(d, instance, r.BlockFrames);
  // This comes last because it unmasks the channel: by now the ring has been filled with silence
  // and the codec set up. It also resets NextFill and the silence countdown.
  DmaStart(d, inst.PlaybackDma);
}

void MixDmaStop(Vqfm3cv& d, uint32_t instance) {
  InterruptsOff guard(d.cpu);
  RingState& r = d.ring;
  if (!(r.MixStateFlags & kMixDmaRunning)) return;
  r.MixStateFlags &= ~kMixDmaRunning;
  const DeviceInstance& inst = d.Instance(instance);
  WssStopPlayback(d, inst.WssBase);
  DmaMask(d, inst.PlaybackDma);
}

void MixDmaReconfigure(Vqfm3cv& d, uint32_t instance) {
  RingState& r = d.ring;
  // While a stream plays the output keeps its rate and format; the mixer resamples.
  if (r.MixStateFlags & (kMixSynthRunning | kMixWaveRunning)) return;
  MixDmaStop(d, instance);
  CodecStreamFormat& f = d.codec.format;
  {
    InterruptsOff guard(d.cpu);
    r.MixStateFlags &= ~kMixDmaRunning;
    if (!(r.MixStateFlags & kMixDirectCodec)) f.CurrentRate = f.RequestedRate;
    f.CurrentFrameShift = f.RequestedFrameShift;
    TakeBlockLength(d);
    MixerOnHandle(d, vb::kClose, vb::kOutputHandle);  // closes every input too
    f.CurrentPlaybackFormat = f.RequestedPlaybackFormat;
    Regs open;
    open.eax = f.CurrentRate;
    open.ebx = f.CurrentPlaybackFormat;
    open.edi = r.RingDmaChannel;
    Mixer(d, vb::kOpen, open);
  }
  // Nothing here starts the DMA again; that is left to the next MixDmaStart.
  MixerOnHandle(d, vb::kRun, vb::kOutputHandle);
}

void MixDmaRestart(Vqfm3cv& d, uint32_t instance) {
  InterruptsOff guard(d.cpu);
  RingState& r = d.ring;
  CodecStreamFormat& f = d.codec.format;
  // Stopped first so that the 8237 does not run over a layout being recomputed, and so that the
  // MixDmaStart at the end does not return early. That start does not ask whether the ring was
  // running before.
  MixDmaStop(d, instance);
  r.MixStateFlags &= ~kMixDmaRunning;
  f.CurrentRate = f.RequestedRate;
  f.CurrentCaptureFormat = f.RequestedCaptureFormat;
  f.CurrentFrameShift = f.RequestedFrameShift;
  TakeBlockLength(d);
  MixerOnHandle(d, vb::kPause, vb::kOutputHandle);
  Regs format;
  format.edi = vb::kOutputHandle;
  format.eax = f.CurrentRate;
  format.ebx = f.CurrentPlaybackFormat;
  Mixer(d, vb::kSetFormat, format);
  MixerOnHandle(d, vb::kRun, vb::kOutputHandle);
  MixDmaStart(d, instance);
}

void MixDmaKick(Vqfm3cv& d, uint32_t instance) {
  {
    InterruptsOff guard(d.cpu);
    // Set before the start: if the ring is already running, MixDmaStart does nothing, and this
    // flag makes the next silent refill reload the countdown instead of stopping.
    d.ring.MixRequestFlags |= kMixRestartRequest;
  }
  MixDmaStart(d, instance);
}

uint32_t MixDmaSuspend(Vqfm3cv& d, uint32_t instance) {
  InterruptsOff guard(d.cpu);
  RingState& r = d.ring;
  r.MixSuspended = 1;
  // Copied before MixDmaStop clears kMixDmaRunning, because MixDmaResume decides from this copy
  // whether to restart.
  r.MixSavedState = r.MixStateFlags;
  r.StreamPausedBySuspend = 0;
  if (r.MixStateFlags & kMixDmaRunning) {
    // A stream that ring 3 had paused stays paused across the suspend.
    if (!StreamIsPaused(d) && StreamPause(d) == kStreamOk) r.StreamPausedBySuspend = 1;
    MixerOnHandle(d, vb::kPause, vb::kOutputHandle);
    MixDmaStop(d, instance);
  }
  // Saved after the stop, so that I9 is read with playback off and a restore does not enable it
  // ahead of MixDmaStart.
  WssSaveRegs(d, d.Instance(instance).WssBase);
  return 0;
}

uint32_t MixDmaResume(Vqfm3cv& d, uint32_t instance) {
  RingState& r = d.ring;
  const uint16_t base = d.Instance(instance).WssBase;
  WssRestoreRegs(d, base);
  // A resume with no suspend recorded restarts the ring; after a suspend it restarts only if the
  // ring was running.
  bool restart = r.MixSuspended == 0;
  if (r.MixSavedState & kMixDmaRunning) {
    r.MixSavedState &= ~kMixDmaRunning;
    restart = true;
  }
  if (restart) {
    {
      InterruptsOff guard(d.cpu);
      r.MixStateFlags &= ~kMixDmaRunning;
    }
    if (r.StreamPausedBySuspend) StreamResume(d);
    r.StreamPausedBySuspend = 0;
    WssWriteReg(d, base, wss::kMonoControl, 0x80);
    MixerOnHandle(d, vb::kRun, d.stream.StreamMixerHandle);
    MixerOnHandle(d, vb::kRun, d.link.SynthStreamHandle);
    MixerOnHandle(d, vb::kRun, vb::kOutputHandle);
    MixDmaStart(d, instance);
  }
  r.MixSuspended = 0;
  return 0;
}

void MixRingOnPlaybackIrq(Vqfm3cv& d, uint32_t instance) {
  // A pending synthesizer stop is tried again on each playback interrupt until it returns 0, ahead
  // of the refill that may render through the synthesizer.
  if (d.ring.MixRequestFlags & kMixSynthStopPending) {
    if (SynthLinkStop(d) == 0) d.ring.MixRequestFlags &= ~kMixSynthStopPending;
  }
  MixRingRefill(d, instance);
}

void MixRingRefill(Vqfm3cv& d, uint32_t instance) {
  RingState& r = d.ring;
  const uint32_t stride = MixBlockStride(d);
  // The 8237's address less the ring's start, in whole blocks; 16 bits wrap like the counter.
  const uint32_t offset = (DmaReadAddress(d, uint8_t(r.RingDmaChannel)) - r.RingPhys) & 0xFFFF;
  // With RingPhys 0x51000, stride 448 and an address of 0x11C1 the offset is 0x1C1 = 449, which is
  // block 1. DmaReadAddress adds 1, so the last byte of a 1792-byte ring gives 1792 / 448 = 4; the
  // min brings that back to 3.
  const uint32_t playing = std::min(stride ? offset / stride : 0, kRingBlocks - 1);
  r.PlayingBlock = playing;
  r.PlayingBlockPhysLow = r.BlockPhys[playing] & 0xFFFF;

  uint32_t result = vb::kRenderMixed;
  uint32_t block = r.NextFill;
  // Renders from NextFill up to, but not including, the block being played: NextFill 2 with block
  // 0 playing renders 2 and 3. When the two are equal the loop runs a full lap of all four. Only
  // the last render's result counts below.
  do {
    Regs render;
    render.ebx = r.BlockLinear[block];
    render.ecx = r.BlockFrames;
    result = Mixer(d, vb::kRender, render);
    block = (block + 1) & (kRingBlocks - 1);
  } while (block != playing);
  r.NextFill = playing;

  if (result == vb::kRenderMixed) {
    r.SilentCountdown = kSilentBlocksBeforeStop;
    return;
  }
  // Any result but kRenderMixed counts as silence. From a countdown of 3, the third silent refill
  // in a row reaches 0 and stops the ring. With interrupts off, a request from MixDmaKick cannot
  // slip in between the test and the stop.
  InterruptsOff guard(d.cpu);
  if (r.MixRequestFlags & kMixRestartRequest) {
    r.MixRequestFlags &= ~kMixRestartRequest;
    r.SilentCountdown = kSilentBlocksBeforeStop;
  } else if (r.SilentCountdown == 0 || --r.SilentCountdown == 0) {
    MixDmaStop(d, instance);
  }
}

std::optional<PageBlock> CAllocPages(Vqfm3cv& d, uint32_t pages) { return AllocFixedPages(d, pages); }

uint32_t CFreePages(Vqfm3cv& d, uint32_t handle) { return FreeFixedPages(d, handle) ? 0 : 1; }

uint32_t CMixerOpen(Vqfm3cv& d, uint32_t rate, uint32_t format, uint32_t output_mode) {
  Regs open;
  open.eax = rate;
  open.ebx = format;
  open.ecx = d.ring.fetch_callback;
  open.edi = output_mode;
  const uint32_t handle = Mixer(d, vb::kOpen, open);
  // A result that is positive as a signed number counts as failure and leaves StreamMixerHandle
  // alone; zero or a value with the top bit set is kept as the handle.
  if (int32_t(handle) > 0) return 1;
  d.stream.StreamMixerHandle = handle;
  CMixerSetVolume(d, d.stream.StreamVolume);
  return 0;
}

uint32_t CMixerSvc3(Vqfm3cv& d) { return MixerOnHandle(d, vb::kClose, d.stream.StreamMixerHandle); }

uint32_t CMixerSvc5(Vqfm3cv& d) { return MixerOnHandle(d, vb::kRun, d.stream.StreamMixerHandle); }

uint32_t CMixerSetVolume(Vqfm3cv& d, uint32_t volume) {
  Regs r;
  r.edx = d.stream.StreamMixerHandle;
  r.eax = volume;
  return Mixer(d, vb::kSetVolume, r);
}

void RegisterRingCode(Vqfm3cv& d) {
  // CMixerOpen hands this address to the mixer, so it must be registered before a stream opens.
  // The lambda holds d by reference, so d must outlive its use.
  d.ring.fetch_callback = d.code_table.Register("StreamFetchCallback", [&d](Regs& r) {
    r.eax = StreamFillEntry(d, r.ebx, r.ecx);
  });
}

}  // namespace vqfm3cv
