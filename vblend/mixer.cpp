// Channel operations and the render. Open, close and reformat run with interrupts masked by
// the services; the render runs from the codec interrupt and touches only the fixed buffers.
#include "platform/platform.h"
#include "vblend/mixer.h"

#include <algorithm>
#include <cstring>

#include "platform/code_table.h"
#include "platform/memory.h"
#include "platform/regs.h"
#include "platform/vmm.h"
#include "shared/sample_format.h"
#include "shared/vblend_api.h"
#include "vblend/mix_routines.h"
#include "vblend/output_converters.h"

namespace vblend {
namespace {

using shared::vblend::kFailed;
using shared::vblend::kOk;

constexpr bool IsRate(uint32_t rate) {
  return rate >= shared::vblend::kMinRate && rate <= shared::vblend::kMaxRate;
}
// Operations that need an active channel test this, so free slots and slots without pages are
// refused alike.
constexpr bool IsOpen(const MixChannel& c) { return c.State == MIX_PAUSED || c.State == MIX_RUNNING; }
constexpr bool IsSpread(const MixChannel& output) {
  return output.OutputMode >= shared::vblend::kFirstWordDmaChannel;
}

// Whole input frames that the resampler advances over `frames` output frames.
constexpr uint32_t InputAdvance(const MixChannel& input, uint32_t frames) {
  // Fraction is the position left by the previous render, so the advance can differ by one between
  // equal blocks. At half the output rate, Step is 0x8000 and 512 frames advance 256 when Fraction
  // is 0.
  return (input.Step * frames + input.Fraction) >> 16;
}

// The staging buffer holds the two carried frames and the fetched ones, n + 2 in all.
constexpr bool StagingFits(const MixChannel& input, uint32_t advance) {
  // For 16-bit stereo, FrameShift 2, the limit is 2048 frames, so the largest advance is 2046. The
  // sum is widened first so that a large advance cannot wrap and pass.
  return ((uint64_t(advance) + 2) << input.FrameShift) <= kBufferBytes;
}

// Frames 0 and 1 from an overlapping source: constant sizes, so no library call per render.
void CopyTwoFrames(uint8_t* to, const uint8_t* from, uint32_t frame_shift) {
  // The copy goes through a local because the ranges can overlap: after an advance of 1 the source
  // is frames 1 and 2 and the destination frames 0 and 1, which a direct memcpy does not allow.
  uint8_t kept[8];
  switch (frame_shift) {
    case 0: std::memcpy(kept, from, 2); std::memcpy(to, kept, 2); break;
    case 1: std::memcpy(kept, from, 4); std::memcpy(to, kept, 4); break;
    default: std::memcpy(kept, from, 8); std::memcpy(to, kept, 8); break;
  }
}

}  // namespace

uint32_t Mixer::MixerInit() {
  // Every slot is marked first, so a failure partway leaves the rest unopenable. Slots already
  // given pages keep their handles, which is what MixerExit looks for.
  for (MixChannel& c : MixChannels) c.State = MIX_NO_BUFFER;
  for (MixChannel& c : MixChannels) {
    const platform::PageAllocation pages =
        plat_.vmm.PageAllocate(kBufferPages, platform::kPgSys, 0, 0, 0, 0xFFFFF, platform::kPageFixed);
    if (pages.handle == 0) return kFailed;
    c.Buffer = pages.linear;
    c.PageHandle = pages.handle;
    c.State = MIX_FREE;
  }
  return kOk;
}

uint32_t Mixer::MixerExit() {
  for (MixChannel& c : MixChannels) {
    if (c.PageHandle == 0) continue;
    plat_.vmm.PageFree(c.PageHandle, 0);
    // A slot without pages must never be opened or rendered again.
    c.PageHandle = 0;
    c.Buffer = 0;
    c.State = MIX_NO_BUFFER;
  }
  return kOk;
}

MixChannel* Mixer::ChannelOf(uint32_t handle) {
  // Unsigned wraparound makes one comparison enough: 0 is slot 0, 0xFFFFFFFF is slot 1, and 5
  // becomes 0xFFFFFFFB and is refused.
  const uint32_t slot = 0u - handle;  // handles are the negated slot numbers
  return slot < kChannelCount ? &MixChannels[slot] : nullptr;
}

uint32_t Mixer::StepFor(uint32_t input_rate) const {
  const uint32_t output_rate = MixChannels[kOutputSlot].Rate;
  // The shift is done in 64 bits because a rate of 65536 or more would lose its top bits in 32. An
  // input at 22050 with the output at 44100 gives 0x8000. Zero stands for an output that has no
  // rate yet.
  return output_rate ? uint32_t((uint64_t(input_rate) << 16) / output_rate) : 0;
}

// Shared by open and reformat. Gains, peaks, Fraction and LastStaged are left alone, and
// OpenChannel resets them itself. The format must already be checked, since it indexes the routine
// table directly.
void Mixer::SetInputFormat(MixChannel& c, uint32_t rate, uint32_t format, uint32_t fetch,
                           uint32_t user_value) {
  const FormatRoutines& routines = kFormatRoutines[format];
  c.FrameShift = routines.FrameShift;
  c.AddRoutine = routines.AddRoutine;
  c.StoreRoutine = routines.StoreRoutine;
  c.Rate = rate;
  c.Format = format;
  c.Fetch = fetch;
  c.UserValue = user_value;
  // Makes the next render a first fetch, so frames staged in the old format are never carried into
  // the new one.
  c.FillCount = 0;
  c.Step = StepFor(rate);
}

uint32_t Mixer::OpenChannel(uint32_t rate, uint32_t format, uint32_t fetch, uint32_t user_value,
                            uint32_t output_mode) {
  if (!IsRate(rate)) return kFailed;
  MixChannel& output = MixChannels[kOutputSlot];
  // The first successful open takes the output whatever the caller intended, ignoring fetch and
  // user_value. Later opens take the lowest free input and ignore output_mode, so an input's step
  // is computed against an output rate that is already set.
  if (output.State == MIX_FREE) {
    if (!shared::IsSampleFormat(format)) return kFailed;
    output.Converter = kConverters[output_mode >= shared::vblend::kFirstWordDmaChannel][format];
    output.Rate = rate;
    output.Format = format;
    output.OutputMode = output_mode;
    output.FillCount = 0;
    output.GainLeft = output.GainRight = shared::vblend::kUnityGain;
    output.PeakLeft = output.PeakRight = 0;
    output.State = MIX_PAUSED;
    return shared::vblend::kOutputHandle;
  }
  for (uint32_t slot = 1; slot < kChannelCount; ++slot) {
    MixChannel& c = MixChannels[slot];
    if (c.State != MIX_FREE) continue;
    if (!shared::IsSampleFormat(format)) return kFailed;
    SetInputFormat(c, rate, format, fetch, user_value);
    c.LastStaged = 0;
    c.Fraction = 0;
    c.PeakLeft = c.PeakRight = 0;
    c.GainLeft = c.GainRight = shared::vblend::kUnityGain;
    c.State = MIX_PAUSED;
    return shared::vblend::InputHandle(slot);
  }
  return kFailed;
}

uint32_t Mixer::CloseChannel(uint32_t handle) {
  MixChannel* c = ChannelOf(handle);
  if (!c || !IsOpen(*c)) return kFailed;
  // Only the state changes. The pages stay with the slot for the next open.
  c->State = MIX_FREE;
  if (handle == shared::vblend::kOutputHandle) {
    // Inputs cannot outlive the output, whose rate their steps are based on. Their handles stop
    // working here too.
    for (uint32_t slot = 1; slot < kChannelCount; ++slot)
      if (IsOpen(MixChannels[slot])) MixChannels[slot].State = MIX_FREE;
  }
  return kOk;
}

uint32_t Mixer::RunChannel(uint32_t handle) {
  MixChannel* c = ChannelOf(handle);
  if (!c || !IsOpen(*c)) return kFailed;
  c->State = MIX_RUNNING;
  return kOk;
}

uint32_t Mixer::PauseChannel(uint32_t handle) {
  MixChannel* c = ChannelOf(handle);
  if (!c || !IsOpen(*c)) return kFailed;
  c->State = MIX_PAUSED;
  return kOk;
}

uint32_t Mixer::SetChannelVolume(uint32_t handle, uint32_t volume) {
  MixChannel* c = ChannelOf(handle);
  if (!c) return kFailed;
  // Left is the low half and right the high half: 0x80004000 sets right to one half and left to
  // one quarter. The largest value, 0xFFFF, is just under unity. The slot need not be open, but
  // opening it resets both gains to unity.
  c->GainLeft = int32_t(volume & 0xFFFF);
  c->GainRight = int32_t(volume >> 16);
  return kOk;
}

uint32_t Mixer::SetChannelFormat(uint32_t handle, uint32_t rate, uint32_t format, uint32_t fetch,
                                 uint32_t user_value) {
  MixChannel* c = ChannelOf(handle);
  // Reformatting needs a paused channel, so a running one has to be paused first.
  if (!c || c->State != MIX_PAUSED || !IsRate(rate) || !shared::IsSampleFormat(format))
    return kFailed;
  if (handle != shared::vblend::kOutputHandle) {
    SetInputFormat(*c, rate, format, fetch, user_value);
    return kOk;
  }
  c->Converter = kConverters[IsSpread(*c)][format];
  c->Rate = rate;
  c->Format = format;
  c->FillCount = 0;
  // Steps are ratios to the output rate, so open inputs are rescaled. Their FillCount stays, so
  // each continues from its carried frames.
  for (uint32_t slot = 1; slot < kChannelCount; ++slot) {
    MixChannel& input = MixChannels[slot];
    if (IsOpen(input)) input.Step = StepFor(input.Rate);
  }
  return kOk;
}

uint32_t Mixer::ReadChannelPeak(uint32_t handle) {
  MixChannel* c = ChannelOf(handle);
  // A paused channel reports 0 without clearing its held peaks, so they can still be read once it
  // runs again.
  if (!c || c->State != MIX_RUNNING) return 0;
  const int32_t limit = shared::vblend::kPeakLimit;
  const int32_t right = std::clamp(c->PeakRight, -limit, limit);
  const int32_t left = std::clamp(c->PeakLeft, -limit, limit);
  c->PeakRight = 0;
  c->PeakLeft = 0;
  // The left value is masked so that its sign bits do not overwrite the right: right 100 and left
  // -1 give 0x0064FFFF.
  return (uint32_t(right) << 16) | (uint32_t(left) & 0xFFFF);
}

uint32_t Mixer::OutputBytes(uint32_t frames) const {
  const MixChannel& output = MixChannels[kOutputSlot];
  // Spreading doubles the block: 1024 frames of 16-bit stereo take 4096 bytes, or 8192 when
  // spread. The 64-bit product lets the check below see an overflow.
  const uint64_t bytes = uint64_t(frames) * shared::FrameBytes(shared::SampleFormat(output.Format))
                         << (IsSpread(output) ? 1 : 0);
  if (bytes > 0xFFFFFFFFu) throw platform::MemoryFault("output block beyond the address space");
  return uint32_t(bytes);
}

void Mixer::WriteSilence(uint32_t buffer, uint32_t frames) {
  const bool is16 = shared::Is16Bit(shared::SampleFormat(MixChannels[kOutputSlot].Format));
  const std::span<uint8_t> out = plat_.memory.Span(buffer, OutputBytes(frames));
  // One byte value fills the whole block, so spread and packed layouts need no separate handling.
  if (!out.empty()) std::memset(out.data(), is16 ? 0 : shared::kSilence8, out.size());
}

bool Mixer::InputsFit(uint32_t frames) const {
  if (frames > kAccumulatorFrames) return false;
  for (uint32_t slot = 1; slot < kChannelCount; ++slot) {
    const MixChannel& c = MixChannels[slot];
    // An input at twice the output rate advances 2048 frames over a 1024-frame block; with the two
    // carried frames, 16-bit stereo needs 8200 bytes and the whole render is refused.
    if (c.State == MIX_RUNNING && !StagingFits(c, InputAdvance(c, frames))) return false;
  }
  return true;
}

uint32_t Mixer::RenderMix(uint32_t buffer, uint32_t frames) {
  MixChannel& output = MixChannels[kOutputSlot];
  // A block larger than the accumulator, or one that would overfill a staging buffer, is
  // refused before any callback runs, so no input's position moves.
  if (output.State != MIX_RUNNING || !InputsFit(frames)) {
    WriteSilence(buffer, frames);
    return shared::vblend::kRenderSilent;
  }

  uint8_t* const accumulator =
      plat_.memory.Span(output.Buffer, frames * kAccumulatorFrameBytes).data();
  bool mixed = false;
  for (uint32_t slot = 1; slot < kChannelCount; ++slot) {
    MixChannel& c = MixChannels[slot];
    if (c.State != MIX_RUNNING) continue;
    // Taken before the callback, because the frame count requested and LastStaged must both match
    // it.
    const uint32_t advance = InputAdvance(c, frames);
    // Only a callback that reformatted a later input during this render gets here.
    if (!StagingFits(c, advance)) continue;
    uint8_t* const staging = plat_.memory.Span(c.Buffer, kBufferBytes).data();

    platform::Regs regs;
    regs.eax = c.Fetch;
    regs.ebx = c.Buffer;
    // A first fetch has no carried frames, so it asks for two extra: the last output frame
    // interpolates with a neighbour, and the next render needs both as its start.
    regs.ecx = advance + 2;
    regs.edx = c.UserValue;
    if (c.FillCount != 0) {
      // Interpolation resumes between the last two frames delivered: they become frames 0 and 1.
      const uint32_t frame_bytes = 1u << c.FrameShift;
      CopyTwoFrames(staging, staging + (c.LastStaged - 1) * frame_bytes, c.FrameShift);
      regs.ebx += 2 * frame_bytes;
      regs.ecx = advance;
    }
    plat_.code.Call(c.Fetch, regs);
    // The answer applies from the next render. Frames just delivered are still mixed below, so an
    // input that stops is heard to its end.
    c.State = regs.eax == shared::vblend::kFetchKeepRunning ? MIX_RUNNING : MIX_PAUSED;
    // Holds for both kinds of fetch. With an advance of 256 the staging buffer ends at frame 257,
    // and the next render carries frames 256 and 257, where reading resumes.
    c.LastStaged = advance + 1;
    (mixed ? c.AddRoutine : c.StoreRoutine)(c, staging, accumulator, frames);
    ++c.FillCount;
    mixed = true;
  }

  if (!mixed) {
    // The first input stores rather than adds, so the accumulator is not cleared beforehand. With
    // no input it still holds the previous block, which would be played again.
    if (frames) std::memset(accumulator, 0, frames * kAccumulatorFrameBytes);
    output.PeakLeft = output.PeakRight = 0;
  }
  output.Converter(accumulator, plat_.memory.Span(buffer, OutputBytes(frames)).data(), frames,
                   output.PeakLeft, output.PeakRight);
  return mixed ? shared::vblend::kRenderMixed : shared::vblend::kRenderSilent;
}

}  // namespace vblend
