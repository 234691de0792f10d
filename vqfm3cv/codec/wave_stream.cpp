// The wave-output stream. The fill runs inside the mixer's render at codec interrupt time and
// walks the slot list; queueing, reset and stop hold interrupts off so that it never sees a
// half-linked slot. Every queued buffer is returned exactly once, by the fill or by a reset.
#include "vqfm3cv/codec/wave_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/client_regs.h"
#include "platform/code_table.h"
#include "platform/memory.h"
#include "platform/regs.h"
#include "platform/vmm.h"
#include "shared/sample_format.h"
#include "vqfm3cv/codec/mix_ring.h"
#include "vqfm3cv/codec/ring_state.h"
#include "vqfm3cv/codec/stream_state.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/interrupts_off.h"

namespace vqfm3cv {

using platform::Regs;

namespace {

constexpr uint32_t kNotifyBoost = 0x1000;

StreamSlot& Slot(Vqfm3cv& d, int32_t index) {
  return d.mem.View<StreamSlot>(d.stream.SlotTable + uint32_t(index) * sizeof(StreamSlot));
}

uint32_t SilenceByte(uint32_t format) { return format <= 1 ? shared::kSilence8 : 0; }

void WriteSilence(Vqfm3cv& d, uint32_t destination, uint32_t frames) {
  if (!frames) return;
  InterruptsOff guard(d.cpu);
  d.mem.Fill(destination, uint8_t(SilenceByte(d.stream.SampleFormat)), frames << d.stream.StreamFrameShift);
}

void CopyFrames(Vqfm3cv& d, uint32_t destination, uint32_t source, uint32_t frames) {
  if (!frames) return;
  const uint32_t bytes = frames << d.stream.StreamFrameShift;
  InterruptsOff guard(d.cpu);
  const auto from = d.mem.Span(source, bytes);
  std::memcpy(d.mem.Span(destination, bytes).data(), from.data(), bytes);
}

// The slot's buffer becomes the one being played. A begin-loop buffer reached from outside a
// loop pass arms its loop.
void MakeCurrent(Vqfm3cv& d, int32_t index, bool arm_loop) {
  StreamState& s = d.stream;
  s.Current = index;
  if (index == kNoSlot) {
    s.ReadPtr = 0;
    s.Remaining = 0;
    return;
  }
  const StreamSlot& slot = Slot(d, index);
  s.ReadPtr = slot.Data;
  s.Remaining = slot.Length;
  if (arm_loop && (d.mem.Read32(slot.Header + kWaveHdrFlags) & kWhdrBeginLoop)) {
    s.LoopCount = d.mem.Read32(slot.Header + kWaveHdrLoops);
  }
}

void FreeSlot(StreamSlot& slot) {
  slot.Header = 0;
  slot.Data = 0;
  slot.Next = kNoSlot;
  slot.Length = 0;
  slot.Mode = 0;
}

void MarkDone(Vqfm3cv& d, uint32_t header) {
  const uint32_t flags = d.mem.Read32(header + kWaveHdrFlags);
  d.mem.Write32(header + kWaveHdrFlags, (flags | kWhdrDone) & ~kWhdrInQueue);
}

// Returns the current buffer and, after a loop broken in a later buffer of the loop, the
// loop's earlier buffers before it; each gets its own notification. The header flags of the
// last one returned are the result.
uint32_t ReturnCurrent(Vqfm3cv& d) {
  StreamState& s = d.stream;
  const int32_t last = s.Current;
  int32_t index = s.QueueHead;
  uint32_t flags = 0;
  for (;;) {
    StreamSlot& slot = Slot(d, index);
    const int32_t next = slot.Next;
    flags = d.mem.Read32(slot.Header + kWaveHdrFlags);
    MarkDone(d, slot.Header);
    FreeSlot(slot);
    PostStreamNotify(d);
    if (index == last || next == kNoSlot) {
      index = next;
      break;
    }
    index = next;
  }
  s.QueueHead = index;
  if (index == kNoSlot) s.QueueTail = kNoSlot;
  MakeCurrent(d, index, true);
  s.DrainCount = 2;
  return flags;
}

uint32_t FillCore(Vqfm3cv& d, uint32_t destination, uint32_t frames) {
  StreamState& s = d.stream;
  const uint32_t shift = s.StreamFrameShift;
  if (s.Current == kNoSlot) {
    WriteSilence(d, destination, frames);
    if (s.DrainCount == 0) return 1;
    s.PositionBase = s.PositionMark;
    s.PositionMark = s.Played;
    s.DrainCount >>= 1;
    return 0;
  }
  if (s.PauseFlags & kStreamPaused) {
    WriteSilence(d, destination, frames);
    return 1;
  }
  s.PositionBase = s.PositionMark;
  s.PositionMark = s.Played;
  s.DrainCount >>= 1;
  uint32_t left = frames;
  uint32_t out = destination;
  uint32_t left_at_restart = ~0u;  // "left" when the loop last went back to its first buffer
  for (;;) {
    if (s.LoopCount == 0) {
      // A loop to be played no time: everything up to its end-loop buffer goes back unplayed.
      uint32_t flags;
      do {
        flags = ReturnCurrent(d);
      } while (!(flags & kWhdrEndLoop) && s.Current != kNoSlot);
      // Also when the queue ran out first, so that later buffers are played.
      s.LoopCount = 1;
      if (s.Current == kNoSlot) {
        WriteSilence(d, out, left);
        return 0;
      }
    }
    const uint32_t avail = s.Remaining >> shift;
    if (avail > left) {
      CopyFrames(d, out, s.ReadPtr, left);
      s.Played += left;
      s.ReadPtr += left << shift;
      s.Remaining -= left << shift;
      return 0;
    }
    CopyFrames(d, out, s.ReadPtr, avail);
    s.Played += avail;
    left -= avail;
    out += avail << shift;
    if (s.LoopCount > 1) {
      const StreamSlot& slot = Slot(d, s.Current);
      if (d.mem.Read32(slot.Header + kWaveHdrFlags) & kWhdrEndLoop) {
        // A whole pass that delivered nothing would repeat without end: it becomes the last.
        s.LoopCount = left == left_at_restart ? 1 : s.LoopCount - 1;
        left_at_restart = left;
        MakeCurrent(d, s.QueueHead, false);
      } else if (slot.Next != kNoSlot) {
        MakeCurrent(d, slot.Next, false);
      } else {
        // The loop waits for the rest of itself to be queued; its buffers stay queued.
        MakeCurrent(d, kNoSlot, false);
        WriteSilence(d, out, left);
        return 0;
      }
    } else {
      ReturnCurrent(d);
      if (s.Current == kNoSlot) {
        WriteSilence(d, out, left);
        return 0;
      }
    }
    if (left == 0) return 0;
  }
}

void ResetQueueState(StreamState& s) {
  s.QueueHead = s.QueueTail = s.Current = kNoSlot;
  s.ReadPtr = s.Remaining = 0;
  s.Played = s.PositionLast = s.PositionBase = s.PositionMark = 0;
  s.PauseFlags = 0;
  s.DrainCount = 0;
  s.LoopCount = 1;
}

void FreeBounceBuffers(Vqfm3cv& d) {
  for (int32_t i = 0; i < int32_t(kStreamSlots); ++i) {
    StreamSlot& slot = Slot(d, i);
    if (slot.BounceHandle) CFreePages(d, slot.BounceHandle);
    slot.BounceHandle = slot.Bounce = 0;
  }
}

void RunNotifyEvent(Vqfm3cv& d, uint32_t vm, uint32_t reference) {
  const StreamState& s = d.stream;
  // The stream may have been closed by the end of its VM since the event was posted.
  if (s.StreamCallback == 0 || s.StreamVm != vm) return;
  platform::ClientRegs saved;
  d.vmm.SaveClientState(vm, saved);
  d.vmm.BeginNestExec(vm);
  d.vmm.SimulatePush(vm, uint16_t(reference >> 16));
  d.vmm.SimulatePush(vm, uint16_t(reference));
  d.vmm.SimulateFarCall(vm, uint16_t(s.StreamCallback >> 16), uint16_t(s.StreamCallback));
  d.vmm.ResumeExec(vm);
  d.vmm.EndNestExec(vm);
  d.vmm.RestoreClientState(vm, saved);
}

}  // namespace

uint32_t StreamAllocQueue(Vqfm3cv& d) {
  StreamState& s = d.stream;
  if (s.Opened) return kStreamFailed;
  const auto table = CAllocPages(d, kSlotTablePages);
  if (!table) return kStreamFailed;
  s.SlotTable = table->linear;
  s.SlotTableHandle = table->handle;
  for (int32_t i = 0; i < int32_t(kStreamSlots); ++i) {
    StreamSlot& slot = Slot(d, i);
    FreeSlot(slot);
    slot.BounceHandle = slot.Bounce = 0;
  }
  for (int32_t i = 0; i < int32_t(kStreamSlots); ++i) {
    const auto bounce = CAllocPages(d, kStreamBounceBytes / 4096);
    if (!bounce) {
      // Nothing half-open stays behind.
      FreeBounceBuffers(d);
      CFreePages(d, s.SlotTableHandle);
      s.SlotTable = s.SlotTableHandle = 0;
      return kStreamFailed;
    }
    StreamSlot& slot = Slot(d, i);
    slot.BounceHandle = bounce->handle;
    slot.Bounce = bounce->linear;
  }
  ResetQueueState(s);
  s.Started = 0;
  s.Opened = 1;
  return kStreamOk;
}

uint32_t StreamFreeQueue(Vqfm3cv& d) {
  StreamState& s = d.stream;
  // A started stream's mixer input can still call the fill.
  if (!s.Opened || s.Started) return kStreamFailed;
  FreeBounceBuffers(d);
  const uint32_t result = CFreePages(d, s.SlotTableHandle);
  s.SlotTable = s.SlotTableHandle = 0;
  s.Opened = 0;
  return result;
}

uint32_t StreamStart(Vqfm3cv& d, uint32_t reference, uint32_t rate, uint32_t format, uint32_t channel) {
  StreamState& s = d.stream;
  if (!s.Opened || s.Started) return kStreamFailed;
  format &= 3;
  const uint32_t previous_handle = s.StreamMixerHandle;
  s.SampleFormat = format;
  s.StreamFrameShift = shared::FrameShift(shared::SampleFormat(format));
  if (CMixerOpen(d, rate, format, channel) != 0) {
    s.StreamMixerHandle = previous_handle;
    return kStreamFailed;
  }
  {
    InterruptsOff guard(d.cpu);
    ResetQueueState(s);
    s.StreamRate = rate;
    s.Reference = reference;
    s.Started = 1;
  }
  return kStreamOk;
}

uint32_t StreamStop(Vqfm3cv& d) {
  StreamState& s = d.stream;
  InterruptsOff guard(d.cpu);
  if (!s.Started) return kStreamFailed;
  // Also a loop waiting for its rest: its buffers must still come back.
  if (s.Current != kNoSlot || s.QueueHead != kNoSlot) return kStreamBufferCurrent;
  CMixerSvc3(d);
  s.Started = 0;
  return kStreamOk;
}

uint32_t StreamPause(Vqfm3cv& d) {
  if (!d.stream.Started) return kStreamFailed;
  d.stream.PauseFlags |= kStreamPaused;
  return kStreamOk;
}

uint32_t StreamResume(Vqfm3cv& d) {
  if (!d.stream.Started) return kStreamFailed;
  d.stream.PauseFlags &= ~kStreamPaused;
  return kStreamOk;
}

bool StreamIsPaused(const Vqfm3cv& d) { return (d.stream.PauseFlags & kStreamPaused) != 0; }

uint32_t StreamBreakLoop(Vqfm3cv& d) {
  if (!d.stream.Started) return kStreamFailed;
  d.stream.LoopCount = 1;
  return kStreamOk;
}

uint32_t StreamReset(Vqfm3cv& d, uint32_t reference) {
  StreamState& s = d.stream;
  InterruptsOff guard(d.cpu);
  if (!s.Started) return kStreamFailed;
  if (s.QueueHead != kNoSlot) {
    for (int32_t index = s.QueueHead; index != kNoSlot;) {
      StreamSlot& slot = Slot(d, index);
      const int32_t next = slot.Next;
      MarkDone(d, slot.Header);
      FreeSlot(slot);
      index = next;
    }
    s.Reference = reference;
    PostStreamNotify(d);
  }
  ResetQueueState(s);
  return kStreamOk;
}

uint32_t StreamAddBuffer(Vqfm3cv& d, uint32_t header, uint32_t data, uint32_t length) {
  StreamState& s = d.stream;
  InterruptsOff guard(d.cpu);
  // A buffer without a whole frame would let a loop spin in the fill without delivering any.
  if (!s.Started || (length >> s.StreamFrameShift) == 0) return kStreamFailed;
  if (s.ExpandFlag && length > kStreamMaxExpandBytes) return kStreamFailed;
  int32_t index = 0;
  while (index < int32_t(kStreamSlots) && (Slot(d, index).Mode & kSlotInUse)) ++index;
  if (index == int32_t(kStreamSlots)) return kStreamFailed;
  StreamSlot& slot = Slot(d, index);
  uint32_t play_from = data;
  uint32_t play_bytes = length;
  uint32_t mode = kSlotInUse;
  if (s.ExpandFlag) {
    // Every frame followed by one silent frame.
    const uint32_t frame = 1u << s.StreamFrameShift;
    const uint32_t frames = length >> s.StreamFrameShift;
    const auto from = d.mem.Span(data, frames * frame);
    const auto to = d.mem.Span(slot.Bounce, 2 * frames * frame);
    std::fill(to.begin(), to.end(), uint8_t(SilenceByte(s.SampleFormat)));
    for (uint32_t i = 0; i < frames; ++i) std::memcpy(&to[2 * i * frame], &from[i * frame], frame);
    play_from = slot.Bounce;
    play_bytes = 2 * frames * frame;
    mode |= kSlotExpanded;
  }
  slot.Header = header;
  slot.Data = play_from;
  slot.Length = play_bytes;
  slot.Mode = mode;
  slot.Next = kNoSlot;
  if (s.QueueTail != kNoSlot && s.QueueHead != kNoSlot) Slot(d, s.QueueTail).Next = index;
  if (s.Current == kNoSlot) {
    if (s.QueueHead == kNoSlot) {
      s.QueueHead = index;
      MakeCurrent(d, index, true);
      // A skipped loop never reaches past the queue's end into later buffers.
      if (!(d.mem.Read32(header + kWaveHdrFlags) & kWhdrBeginLoop)) s.LoopCount = 1;
    } else {
      // A loop that waited for its rest goes on with this buffer.
      MakeCurrent(d, index, false);
    }
  }
  s.QueueTail = index;
  CMixerSvc5(d);
  return kStreamOk;
}

uint32_t StreamSetVolume(Vqfm3cv& d, uint32_t volume) {
  if (!d.stream.Started) return kStreamFailed;
  return CMixerSetVolume(d, volume);
}

uint32_t StreamFillEntry(Vqfm3cv& d, uint32_t destination, uint32_t frames) {
  if (!d.stream.Started) return 1;
  return FillCore(d, destination, frames);
}

uint32_t StreamPosition(Vqfm3cv& d, uint32_t codec_rate, uint32_t codec_shift, uint32_t block_frames,
                        int32_t dma_offset, uint32_t unit, uint32_t blocks) {
  StreamState& s = d.stream;
  if (!s.Started || codec_rate == 0) return 0;
  if (dma_offset < 0) dma_offset += int32_t((block_frames * blocks) << codec_shift);
  const uint64_t f = uint32_t(dma_offset) >> codec_shift;
  uint32_t p = uint32_t(((f * s.StreamRate * 10) / codec_rate + 5) / 10) + s.PositionBase;
  // The upper bound first: a reading taken while nothing was current may stand above the mark.
  p = std::max(std::min(p, s.PositionMark), s.PositionLast);
  if (s.Current == kNoSlot) p = std::max(s.Played, s.PositionLast);
  if (s.PauseFlags & kStreamPaused) p = s.PositionLast;
  s.PositionLast = p;
  switch (unit) {
    case 1:
      return s.StreamRate ? uint32_t(uint64_t(p) * 1000 / s.StreamRate) : 0;
    case 4:
      return p << s.StreamFrameShift;
    default:
      return p;
  }
}

void PostStreamNotify(Vqfm3cv& d) {
  const StreamState& s = d.stream;
  if (!s.StreamCallback || !s.StreamVm) return;
  d.vmm.CallPriorityVmEvent(kNotifyBoost, s.StreamVm, platform::kPefWaitForSti | platform::kPefWaitNotCrit,
                            s.Reference, s.notify_event, 0);
}

void StreamVmEnded(Vqfm3cv& d, uint32_t vm) {
  StreamState& s = d.stream;
  if (vm == 0 || vm != s.StreamVm) return;
  {
    InterruptsOff guard(d.cpu);
    s.StreamVm = 0;
    s.StreamCallback = 0;
    if (s.Opened) {
      // The VM's headers are gone with it: the slots are dropped, not returned.
      for (int32_t i = 0; i < int32_t(kStreamSlots); ++i) {
        StreamSlot& slot = Slot(d, i);
        if (slot.Mode & kSlotInUse) FreeSlot(slot);
      }
    }
    ResetQueueState(s);
    if (s.Started) {
      CMixerSvc3(d);
      s.Started = 0;
      d.ring.MixStateFlags &= ~kMixWaveRunning;
    }
  }
  if (s.Opened) StreamFreeQueue(d);
}

void RegisterStreamCode(Vqfm3cv& d) {
  d.stream.notify_event = d.code_table.Register("StreamNotifyEvent", [&d](Regs& r) {
    RunNotifyEvent(d, r.ebx, r.edx);
  });
}

}  // namespace vqfm3cv
