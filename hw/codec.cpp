/*
 * Turns elapsed clock time into codec work: the frames owed by the two streams, timer ticks and
 * interrupts are settled only when CatchUp runs. CatchUp steps from one interrupt to the next, and
 * Advance hands the frames in between to Play or Capture, which exchange bytes with the 8237 and
 * fill or drain the sample buffers. Read and Write do not catch up themselves, so Sync has to come
 * first, or a register change would apply to frames already past. A write that takes effect clears
 * quiet_until_ and ends in ScheduleNext, so the next event follows the new state.
 */
#include "hw/codec.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "hw/control_block.h"
#include "hw/pic8259.h"
#include "platform/port_bus.h"

namespace hw {

using namespace codec;

namespace {

// I11, I12 and I24 are zero here because ReadRegister composes what the guest sees of them. The
// 0xFF pairs in I14/I15 and I30/I31 are counts of 65536 frames, which PowerOnReset matches in the
// streams' left.
constexpr std::array<uint8_t, kRegisterCount> kPowerOn = {
    0x10, 0x10, 0x9F, 0x9F, 0x9F, 0x9F, 0x00, 0x00,  // I0-I7: inputs, aux muted, DAC at 0 dB
    0x00, 0x00, 0x02, 0x00, 0x00, 0xFC, 0xFF, 0xFF,  // I8-I15: 8 kHz 8-bit mono, IEN, mode 1
    0x00, 0x02, 0x10, 0x10, 0xFF, 0xFF, 0x00, 0x00,  // I16-I23
    0x00, kVersionId, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF,  // I24-I31
};

constexpr uint8_t kBigEndian16 = 0xC0;
constexpr uint32_t kChunkFrames = 1024;

// The 0x40 bit is also set in kBigEndian16 (0xC0), so both 16-bit layouts count two bytes per
// sample.
uint32_t SampleBytes(uint8_t format) { return (format & kLinear16) ? 2 : 1; }
uint32_t FrameBytes(uint8_t format) { return SampleBytes(format) * ((format & kStereo) ? 2 : 1); }

}  // namespace

Codec::Codec(platform::PortBus& bus, platform::Clock& clock, uint16_t base)
    : bus_(bus), clock_(clock), base_(base) {
  // Q16 factors: step 0 is exactly 65536, which EmitDac tests for to skip scaling, and step 4 (-6
  // dB) is 32846.
  for (size_t i = 0; i < gain_.size(); ++i)
    gain_[i] = int32_t(std::lround(65536.0 * std::pow(10.0, -1.5 * double(i) / 20.0)));
  bus_.Attach(base_, kPortCount, this);
  PowerOnReset();
}

Codec::~Codec() {
  if (power_) power_->RemovePowerWatcher(this);
  bus_.Detach(this);
  if (dma_) dma_->RemoveClient(this);
}

void Codec::ConnectPower(ControlBlock* control) {
  // Frames due so far are rendered under the old power source before it is replaced. CatchUp sets
  // quiet_until_, so the clearing has to come after it.
  CatchUp();
  quiet_until_ = 0;
  if (power_) power_->RemovePowerWatcher(this);
  power_ = control;
  if (power_) power_->AddPowerWatcher(this);
}

bool Codec::DacPowered() const { return !power_ || power_->Powered(PowerBlock::Dac); }

void Codec::ConnectIrq(Pic8259Pair* pic, int line) {
  quiet_until_ = 0;
  // The old line is released while pic_ and irq_line_ still name it. With irq_out_ then false,
  // UpdateIrq raises the new line if an interrupt is still pending.
  if (pic_ && irq_out_) pic_->SetIrq(irq_line_, false, this);
  pic_ = pic;
  irq_line_ = line;
  irq_out_ = false;
  UpdateIrq();
}

void Codec::ConnectDma(Dma8237Pair* dma, int playback_channel, int capture_channel) {
  quiet_until_ = 0;
  if (dma_) dma_->RemoveClient(this);
  dma_ = dma;
  if (dma_) dma_->AddClient(this);
  streams_[0].channel = playback_channel;
  streams_[1].channel = capture_channel;
}

void Codec::MoveTo(uint16_t base) {
  base_ = base;
  bus_.Move(this, base, kPortCount);
}

// Wiring, faults, the recorded DAC output, the capture input and the frame totals survive a reset;
// registers, counters, interrupts and timing do not.
void Codec::PowerOnReset() {
  quiet_until_ = 0;
  regs_ = kPowerOn;
  config_ = {};
  index_ = 0;
  irq_bits_ = 0;
  for (Stream& s : streams_) {
    if (s.running && dma_) dma_->SetRequest(s.channel, false);
    s.running = false;
    s.done = 0;
  }
  counter_ = {0xFFFF, 0xFFFF};
  streams_[0].left = streams_[1].left = 0x10000;
  init_until_us_ = clock_.now_us() + kInitUs;
  calibration_start_us_ = platform::Clock::kNever;
  timer_next_us_ = platform::Clock::kNever;
  timer_period_us_ = 0;
  ScheduleNext();
  UpdateIrq();
}

// Samples and rate segments go together: first_frame indexes dac_, and an empty rates_ makes the
// next emission record its rate again from frame 0.
void Codec::ClearDac() {
  dac_.clear();
  rates_.clear();
}

bool Codec::Initializing() const { return faults_.init_stuck || clock_.now_us() < init_until_us_; }

// Index 0x5C selects I28 in mode 2 but I12 in mode 1, so I12 stays reachable in both modes and the
// guest can switch either way.
uint8_t Codec::SelectedIndex() const {
  // Mode 1 decodes four index bits: I16-I31 alias I0-I15.
  return uint8_t(index_ & (Mode2() ? kIndexMask : 0x0F));
}

uint8_t Codec::Read(uint16_t offset) {
  switch (offset) {
    case kIndex: return Initializing() ? kIndexInit : index_;
    case kData: return Initializing() ? kIndexInit : ReadRegister(SelectedIndex());
    case kStatus: return Status();
    case kPio: return 0;
    default: return config_[offset & 3];
  }
}

void Codec::Write(uint16_t offset, uint8_t value) {
  quiet_until_ = 0;
  if (faults_.absent) return;
  switch (offset) {
    case kIndex: {
      if (Initializing()) return;
      const bool mce_was = index_ & kIndexMce;
      index_ = uint8_t(value & ~kIndexInit);
      // Only the falling edge of MCE starts a calibration. ACI then reads as set from 100 to 4100
      // us after this write.
      if (mce_was && !(index_ & kIndexMce) && (regs_[kInterface] & kAutoCalibrate))
        calibration_start_us_ = clock_.now_us() + kCalibrationDelayUs;
      break;
    }
    case kData:
      if (Initializing()) return;
      WriteRegister(SelectedIndex(), value);
      break;
    case kStatus:
      irq_bits_ = 0;  // any value acknowledges every source
      regs_[kErrorInit] &= uint8_t(~(kPlaybackUnderrun | kCaptureOverrun));
      UpdateIrq();
      break;
    case kPio:
      break;
    default:
      config_[offset & 3] = value;
      break;
  }
  ScheduleNext();
}

uint8_t Codec::Status() const {
  // The status bit follows the pending sources even when IEN keeps the pin low, so a polling
  // driver still sees them.
  uint8_t s = irq_bits_ ? kStatusInt : 0;
  if (regs_[kErrorInit] & (kPlaybackUnderrun | kCaptureOverrun)) s |= kStatusOverrun;
  return s;
}

uint8_t Codec::ReadRegister(uint8_t index) const {
  switch (index) {
    // ACI is worked out from the clock at each read and never stored; regs_ holds only the
    // underrun and overrun flags.
    case kErrorInit: {
      const uint64_t now = clock_.now_us();
      const bool aci = now >= calibration_start_us_ &&
                       (faults_.calibration_never_ends || now < calibration_start_us_ + kCalibrationUs);
      return uint8_t((regs_[kErrorInit] & (kPlaybackUnderrun | kCaptureOverrun)) | (aci ? kCalibrating : 0));
    }
    case kModeId: return uint8_t(kModeIdFixed | (regs_[kModeId] & kMode2) | kRevision);
    case kIrqStatus: return irq_bits_;
    case kVersion: return kVersionId;
    default: return regs_[index];
  }
}

void Codec::WriteRegister(uint8_t index, uint8_t value) {
  const bool mce = index_ & kIndexMce;
  switch (index) {
    case kFormat: {
      if (!mce) return;  // the format changes only inside a mode-change window
      // Only a clock change needs new anchors. Frame counts are derived from time since the anchor
      // at the current rate, so keeping the old anchor would recount past time at the new rate.
      const bool clock_changed = (regs_[kFormat] ^ value) & kClockMask;
      regs_[kFormat] = value;
      if (clock_changed) Reanchor();
      return;
    }
    case kCaptureFormat:
      if (mce) regs_[kCaptureFormat] = value;
      return;
    case kInterface: {
      const uint8_t old = regs_[kInterface];
      // Without MCE only the two enable bits get through: with 0x08 stored, writing 0x05 gives
      // 0x09.
      regs_[kInterface] = mce ? value : uint8_t((old & ~kInterfaceAnyTime) | (value & kInterfaceAnyTime));
      const uint8_t now = regs_[kInterface];
      for (int s = 0; s < 2; ++s) {
        const uint8_t bit = s == 0 ? kPlaybackEnable : kCaptureEnable;
        // Streams start and stop on edges of the enable bits, so rewriting a set bit does not
        // disturb a running stream's anchor.
        if ((now & bit) && !(old & bit)) StartStream(s);
        if (!(now & bit) && (old & bit)) {
          streams_[s].running = false;
          if (dma_) dma_->SetRequest(streams_[s].channel, false);
        }
      }
      return;
    }
    case kPinControl:
      regs_[kPinControl] = value;
      UpdateIrq();
      return;
    case kErrorInit:
    case kVersion:
      return;  // read-only
    // The timer exists only in mode 2, so a mode change has to arm or stop it.
    case kModeId:
      regs_[kModeId] = uint8_t(value & kMode2);
      ConfigureTimer();
      return;
    case kPlaybackUpper:
      // Writing the upper byte loads the current counter from both base bytes.
      regs_[kPlaybackUpper] = value;
      // The lower byte must be written first: lower 0xFF and then upper 0x01 load 0x01FF, a block
      // of 512 frames. A later write to the lower byte alone counts from the next reload, in
      // BlockFrames.
      counter_[0] = uint16_t((value << 8) | regs_[kPlaybackLower]);
      streams_[0].left = counter_[0] + 1u;
      if (!Mode2()) counter_[1] = counter_[0], streams_[1].left = counter_[0] + 1u;
      return;
    case kCaptureUpper:
      regs_[kCaptureUpper] = value;
      counter_[1] = uint16_t((value << 8) | regs_[kCaptureLower]);
      streams_[1].left = counter_[1] + 1u;
      return;
    case kIrqStatus:
      // With 0x30 pending, writing 0x20 clears the playback source (0x10) and keeps the timer's
      // (0x20). Bits outside kIrqBits in the value have no effect.
      irq_bits_ &= uint8_t(value | ~kIrqBits);  // a 0 written clears that source
      UpdateIrq();
      return;
    case kFeature1:
    case kTimerLow:
    case kTimerHigh:
      regs_[index] = value;
      ConfigureTimer();
      return;
    default:
      regs_[index] = value;
      return;
  }
}

// Counts the frames whose time has come since the anchor, rounded down. At 8000 Hz, 130 us after
// the anchor gives 1 frame, and the memo holds that answer until 250 us.
uint64_t Codec::FramesDue(const Stream& s, uint64_t now) const {
  if (!s.running || now <= s.anchor_us) return s.done;
  const uint8_t clock = regs_[kFormat] & kClockMask;
  // The memo slot comes from the address of s, so s must be an element of streams_, not a copy.
  DueMemo& memo = due_memo_[size_t(&s - streams_.data())];
  if (memo.anchor_us == s.anchor_us && memo.clock == clock && now >= memo.from_us && now < memo.until_us)
    return memo.frames;
  const uint64_t xtal = kCrystalHz[clock & 1], div = kDivider[clock >> 1];
  const uint64_t frames = (now - s.anchor_us) * xtal / (div * 1000000u);
  // The next frame is due from the first microsecond at which (t - anchor) * xtal reaches it.
  const uint64_t until = s.anchor_us + ((frames + 1) * div * 1000000u + xtal - 1) / xtal;
  memo = {s.anchor_us, now, until, frames, clock};
  return frames;
}

// The inverse of FramesDue, rounded up to a whole microsecond so that FramesDue at the returned
// time already includes the frame. At 11025 Hz frame 1 falls at 90.7 us and is reported at 91.
uint64_t Codec::FrameTime(const Stream& s, uint64_t frames) const {
  const uint8_t clock = regs_[kFormat] & kClockMask;
  TimeMemo& memo = time_memo_[size_t(&s - streams_.data())];
  if (memo.anchor_us == s.anchor_us && memo.frames == frames && memo.clock == clock) return memo.at_us;
  const uint64_t xtal = kCrystalHz[clock & 1], div = kDivider[clock >> 1];
  memo = {s.anchor_us, frames, s.anchor_us + (frames * div * 1000000u + xtal - 1) / xtal, clock};
  return memo.at_us;
}

uint32_t Codec::BlockFrames(int stream) const {
  const uint8_t upper = stream == 0 || !Mode2() ? regs_[kPlaybackUpper] : regs_[kCaptureUpper];
  const uint8_t lower = stream == 0 || !Mode2() ? regs_[kPlaybackLower] : regs_[kCaptureLower];
  return ((upper << 8) | lower) + 1u;
}

// Leaves left alone, so a stream stopped within a block resumes with the frames that block still
// had.
void Codec::StartStream(int stream) {
  Stream& s = streams_[stream];
  s.running = true;
  s.anchor_us = clock_.now_us();
  s.done = 0;
  if (dma_) dma_->SetRequest(s.channel, true);
}

void Codec::Reanchor() {
  for (Stream& s : streams_) {
    s.anchor_us = clock_.now_us();
    s.done = 0;
  }
}

void Codec::CatchUp() {
  // DMA transfers happen inside the loop below, while done and left are only partly updated. A
  // nested call has to return at once, or it would handle the same frames twice.
  if (catching_up_ || faults_.absent) return;
  const uint64_t now = clock_.now_us();
  if (now < quiet_until_) return;
  catching_up_ = true;
  for (;;) {
    // Advance to the earliest interrupt due by now, raise it, and go on from there, so that
    // TRD holds back exactly the frames that follow a pending interrupt.
    uint64_t t = std::min(now, timer_next_us_);
    for (const Stream& s : streams_)
      if (s.running) t = std::min(t, FrameTime(s, s.done + s.left));
    for (int i = 0; i < 2; ++i) {
      Stream& s = streams_[i];
      // The cap at done + left keeps the unsigned left from wrapping below zero and stops the
      // stream exactly at its block end.
      if (s.running) Advance(i, std::min(FramesDue(s, t), s.done + s.left));
    }
    bool raised = false;
    for (int i = 0; i < 2; ++i) {
      Stream& s = streams_[i];
      if (s.running && s.left == 0) {
        // Reloading before the next pass matters: with left still 0, the same block end would be
        // found again without end.
        s.left = BlockFrames(i);
        RaiseIrq(i == 0 ? kPlaybackIrq : kCaptureIrq);
        raised = true;
      }
    }
    if (timer_next_us_ <= t) {
      // Moves on by one period rather than to now, so ticks missed over a long gap are raised one
      // per pass and the phase is kept. This relies on ConfigureTimer never arming the timer with
      // period 0.
      timer_next_us_ += timer_period_us_;
      RaiseIrq(kTimerIrq);
      raised = true;
    }
    if (!raised) break;
  }
  // Nothing happens before the next frame of a running stream falls due (the due count's memo
  // knows when, if it holds what the stream has handled) or the timer fires.
  uint64_t quiet = timer_next_us_;
  const uint8_t clock = regs_[kFormat] & kClockMask;
  for (size_t i = 0; i < streams_.size(); ++i) {
    const Stream& s = streams_[i];
    if (!s.running) continue;
    const DueMemo& memo = due_memo_[i];
    const bool known = memo.anchor_us == s.anchor_us && memo.clock == clock && memo.frames == s.done &&
                       memo.from_us <= now && now < memo.until_us;
    // One running stream without a usable memo forces 0, and the minimum keeps it 0, so the next
    // call does the full work.
    quiet = known ? std::min(quiet, memo.until_us) : 0;
  }
  quiet_until_ = quiet;
  catching_up_ = false;
}

// The target is a count since the anchor, not an increment, and may exceed done by at most left.
void Codec::Advance(int stream, uint64_t target) {
  Stream& s = streams_[stream];
  if (target <= s.done) return;
  const uint64_t frames = target - s.done;
  if (stream == 0) {
    Play(frames);
  } else {
    Capture(frames);
  }
  s.done = target;
  s.left -= uint32_t(frames);
  s.total += frames;
}

void Codec::Play(uint64_t frames) {
  const Stream& s = streams_[0];
  const uint8_t format = regs_[kFormat];
  const uint32_t frame_bytes = FrameBytes(format);
  // While TRD holds transfers back, the frames still pass: they become silence, and Advance counts
  // them towards the block.
  const bool held = (index_ & kIndexTrd) && irq_bits_;
  if (held || !dma_ || s.channel < 0) {
    EmitSilence(frames);
    regs_[kErrorInit] |= kPlaybackUnderrun;
    return;
  }
  const uint32_t unit = Dma8237Pair::UnitBytes(s.channel);
  while (frames) {
    const uint32_t n = uint32_t(std::min<uint64_t>(frames, kChunkFrames));
    const uint32_t units = n * frame_bytes;  // one transfer per data byte
    // On a 16-bit channel each data byte occupies a two-byte unit, so the buffer is units times
    // unit and EmitDac steps over the upper bytes by its stride.
    scratch_.resize(size_t(units) * unit);
    const uint32_t got = dma_->FromMemory(s.channel, scratch_.data(), units).units;
    // With 4-byte frames, 10 units received make 2 whole frames; the 2 spare bytes are dropped.
    const uint32_t whole = got / frame_bytes;  // a frame cut short plays as an underrun
    EmitDac(scratch_.data(), whole, format, unit);
    if (whole < n) {
      EmitSilence(n - whole);
      regs_[kErrorInit] |= kPlaybackUnderrun;
    }
    frames -= n;
  }
}

void Codec::EmitDac(const uint8_t* data, uint64_t frames, uint8_t format, uint32_t stride) {
  if (!frames) return;
  // Has to run before dac_ grows, because a new segment takes its first_frame from the current
  // length.
  EmitSilence(0);  // records the rate
  const size_t at = dac_.size();
  dac_.resize(at + 2 * frames);
  int16_t* out = dac_.data() + at;
  const bool stereo = format & kStereo;
  const uint8_t kind = format & kFormatMask;
  auto byte = [data, stride](uint64_t i) { return data[i * stride]; };
  if (kind == kLinear16 && stereo && stride == 1 && std::endian::native == std::endian::little) {
    std::memcpy(out, data, size_t(frames) * 4);  // already the DAC's own layout
  } else if (kind == kLinear8) {
    for (uint64_t f = 0; f < frames; ++f) {
      const uint64_t b = stereo ? 2 * f : f;
      // Flipping the top bit turns unsigned samples into signed ones: 0x80 becomes 0, 0xFF becomes
      // 0x7F00 and 0x00 becomes -32768. Mono copies the one sample to both sides.
      out[2 * f] = int16_t((byte(b) ^ 0x80) << 8);
      out[2 * f + 1] = int16_t((byte(stereo ? b + 1 : b) ^ 0x80) << 8);
    }
  } else if (kind == kLinear16 || kind == kBigEndian16) {
    const int lo = kind == kLinear16 ? 0 : 1;
    for (uint64_t f = 0; f < frames; ++f) {
      const uint64_t b = stereo ? 4 * f : 2 * f;
      out[2 * f] = int16_t(byte(b + lo) | (byte(b + 1 - lo) << 8));
      const uint64_t r = stereo ? b + 2 : b;
      out[2 * f + 1] = int16_t(byte(r + lo) | (byte(r + 1 - lo) << 8));
    }
  } else {
    ++guest_errors_;  // companded and ADPCM data are not decoded
    std::fill(out, out + 2 * frames, int16_t(0));
  }
  const bool powered = DacPowered();  // a powered-down DAC holds silence
  int32_t gains[2];
  for (int side = 0; side < 2; ++side) {
    const uint8_t dac = regs_[side == 0 ? kLeftDac : kRightDac];
    gains[side] = (dac & kDacMute) || !powered ? 0 : gain_[dac & kDacAttenuation];
  }
  if (gains[0] == 65536 && gains[1] == 65536) return;
  // Both sides in one pass; a side at unity keeps its value, as (v * 65536) >> 16 does.
  uint64_t f = 0;
#if defined(__SSE2__)
  const __m128i g = _mm_setr_epi32(gains[0], gains[1], gains[0], gains[1]);
  auto scale = [&g](__m128i v) {  // 32-bit products (every gain is at most 65536), then >> 16
    // The multiply is unsigned, but the low 32 bits of a product are the same for signed operands,
    // and -32768 * 65536 still fits in them. Lanes 0 and 2 are multiplied here and lanes 1 and 3
    // below, then interleaved back into order.
    const __m128i even = _mm_mul_epu32(v, g);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(v, 32), _mm_srli_epi64(g, 32));
    const __m128i product = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                               _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
    return _mm_srai_epi32(product, 16);
  };
  for (; f + 4 <= frames; f += 4) {
    __m128i* p = reinterpret_cast<__m128i*>(out + 2 * f);
    const __m128i words = _mm_loadu_si128(p);
    // Pairing each word with itself and shifting right by 16 sign-extends it to 32 bits.
    const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16);
    const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(words, words), 16);
    _mm_storeu_si128(p, _mm_packs_epi32(scale(lo), scale(hi)));  // in range: no saturation
  }
#endif
  // Finishes the up to three frames left by the vector loop, or does them all where SSE2 is
  // absent.
  for (; f < frames; ++f)
    for (int side = 0; side < 2; ++side) out[2 * f + side] = int16_t((out[2 * f + side] * gains[side]) >> 16);
}

void Codec::EmitSilence(uint64_t frames) {
  const uint32_t rate = RateOf(regs_[kFormat] & kClockMask);
  if (rates_.empty() || rates_.back().rate != rate) {
    // A rate change before any frame was emitted overwrites the last segment, so no two segments
    // start at the same frame.
    if (!rates_.empty() && rates_.back().first_frame == dac_frames()) {
      rates_.back().rate = rate;
    } else {
      rates_.push_back({dac_frames(), rate});
    }
  }
  dac_.resize(dac_.size() + 2 * frames, 0);
}

// Held or unconnected, the frames are lost without reading the input, so adc_pos_ stays put. When
// the DMA accepts only part of a chunk, the input has already moved past the whole chunk.
void Codec::Capture(uint64_t frames) {
  const Stream& s = streams_[1];
  const uint8_t format = Mode2() ? regs_[kCaptureFormat] : regs_[kFormat];
  const uint32_t frame_bytes = FrameBytes(format);
  const bool held = (index_ & kIndexTrd) && irq_bits_;
  if (held || !dma_ || s.channel < 0) {
    regs_[kErrorInit] |= kCaptureOverrun;
    return;
  }
  const uint32_t unit = Dma8237Pair::UnitBytes(s.channel);
  const bool stereo = format & kStereo;
  const bool wide = format & kLinear16;
  while (frames) {
    const uint32_t n = uint32_t(std::min<uint64_t>(frames, kChunkFrames));
    const uint32_t units = n * frame_bytes;
    // Zero filling matters on a 16-bit channel: put writes only the low byte of each unit, and the
    // upper one goes to memory as 0.
    scratch_.assign(size_t(units) * unit, 0);
    uint32_t pos = 0;
    auto put = [&](uint8_t b) { scratch_[size_t(pos++) * unit] = b; };
    for (uint32_t f = 0; f < n; ++f) {
      int16_t lr[2] = {0, 0};
      if (!adc_.empty()) {
        lr[0] = adc_[adc_pos_];
        // The modulo keeps the index in range even if the input has an odd number of samples.
        lr[1] = adc_[(adc_pos_ + 1) % adc_.size()];
        adc_pos_ = (adc_pos_ + 2) % adc_.size();
      }
      for (int side = 0; side < (stereo ? 2 : 1); ++side) {  // mono digitizes the left input
        if (wide) {
          put(uint8_t(lr[side])), put(uint8_t(uint16_t(lr[side]) >> 8));
        } else {
          put(uint8_t((uint16_t(lr[side]) >> 8) ^ 0x80));
        }
      }
    }
    const uint32_t got = dma_->ToMemory(s.channel, scratch_.data(), units).units;
    if (got < units) regs_[kErrorInit] |= kCaptureOverrun;
    frames -= n;
  }
}

void Codec::RaiseIrq(uint8_t bits) {
  irq_bits_ |= bits;
  UpdateIrq();
}

void Codec::ConfigureTimer() {
  // I21 = 0x01 and I20 = 0xF4 give 500 ticks, or 5000 us.
  const uint32_t period = uint32_t((regs_[kTimerHigh] << 8) | regs_[kTimerLow]) * kTimerTickUs;
  if (!Mode2() || !(regs_[kFeature1] & kTimerEnable) || period == 0) {
    timer_next_us_ = platform::Clock::kNever;
    timer_period_us_ = 0;
    return;
  }
  // Rewriting the same period leaves a running timer's phase alone; a new period or a stopped
  // timer starts counting from now.
  if (period != timer_period_us_ || timer_next_us_ == platform::Clock::kNever)
    timer_next_us_ = clock_.now_us() + period;
  timer_period_us_ = period;
}

// Arms one event at the earliest block end or timer tick. Anything that moves either must call
// this again, or the interrupt waits for the next port access.
void Codec::ScheduleNext() {
  uint64_t next = timer_next_us_;
  for (const Stream& s : streams_)
    if (s.running) next = std::min(next, FrameTime(s, s.done + s.left));
  next_event_.At(next);
}

// Calls SetIrq only when the level changes. Pending bits outlive a cleared IEN, so setting IEN
// later raises the line for a source that is still waiting.
void Codec::UpdateIrq() {
  const bool level = irq_bits_ && (regs_[kPinControl] & kInterruptEnable) && !faults_.absent;
  if (level == irq_out_) return;
  irq_out_ = level;
  if (pic_) pic_->SetIrq(irq_line_, level, this);
}

}  // namespace hw
