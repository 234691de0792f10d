// The Sound Blaster DSP: the reset handshake, the command collector and the 8-bit output engine,
// which moves one byte per time-constant period through its 8237 channel and interrupts after
// every block, catching up lazily from the clock.
#include "hw/sb_dsp.h"

#include <algorithm>

#include "hw/control_block.h"
#include "platform/port_bus.h"

namespace hw {

using namespace sb_dsp;

namespace {
constexpr uint8_t kSilent = 0x80;  // the 8-bit midpoint
// Bounds one transfer and the scratch buffer, not the total: CatchUp loops until the bytes due
// have moved.
constexpr uint32_t kChunkBytes = 4096;
}  // namespace

SbDsp::SbDsp(platform::PortBus& bus, platform::Clock& clock, uint16_t base)
    : bus_(bus), clock_(clock), base_(base) {
  if (base_ != 0) bus_.Attach(base_, kPortCount, this);
  // The DMA, control block and interrupt connections come through later calls, so the reset has to
  // work without them.
  PowerOnReset();
}

// The PIC may be gone first: a machine's devices go together.
SbDsp::~SbDsp() {
  if (control_) control_->RemovePowerWatcher(this);
  if (dma_) dma_->RemoveClient(this);
  if (base_ != 0) bus_.Detach(this);
}

void SbDsp::PowerOnReset() {
  reset_asserted_ = false;
  // Cancels a reset reply still on its way. This has to precede Reset, whose ScheduleNext reads
  // it.
  reply_at_us_ = platform::Clock::kNever;
  busy_until_us_ = 0;
  read_latch_ = 0xFF;
  Reset();
}

// Shared by power-on and the guest's reset pulse. The busy time, the read latch and the pending
// reply time are left to the callers.
void SbDsp::Reset() {
  if (dma_ && Channel() >= 0) dma_->SetRequest(Channel(), false);
  replies_.clear();
  collected_count_ = 0;
  command_length_ = 0;
  speaker_ = false;
  time_constant_ = 0;
  // Holds the length minus one, so this default means blocks of 2048 bytes.
  block_size_ = 0x07FF;
  test_register_ = 0;
  output_ = Output::None;
  paused_ = false;
  exit_auto_ = false;
  queued_ = 0;
  block_left_ = 0;
  irq_pending_ = false;
  UpdateIrq();
  ScheduleNext();
}

void SbDsp::MoveTo(uint16_t base) {
  // The bus call depends on whether the ports are attached now: base 0 means they are not.
  if (base == 0) {
    if (base_ != 0) bus_.Detach(this);
  } else if (base_ == 0) {
    bus_.Attach(base, kPortCount, this);
  } else {
    bus_.Move(this, base, kPortCount);
  }
  base_ = base;
}

void SbDsp::ConnectDma(Dma8237Pair* dma, int channel) {
  if (dma_) dma_->RemoveClient(this);
  dma_ = dma;
  channel_ = channel;
  if (dma_) dma_->AddClient(this);
}

void SbDsp::ConnectControl(ControlBlock* control) {
  if (control_ && control_ != control) {
    // The old block must not be left with a request that this DSP can no longer withdraw;
    // UpdateIrq below hands a pending one to the new block.
    control_->SetSbRequest(false);
    control_->RemovePowerWatcher(this);
  }
  control_ = control;
  if (control_) control_->AddPowerWatcher(this);
  UpdateIrq();
}

void SbDsp::RouteDma(const DmaRoute* route) { dma_route_ = route; }

void SbDsp::ConnectIrq(IrqOutput* output) {
  // Lowers the old output before letting go of it, or its line would stay held.
  if (irq_) irq_->Set(false);
  irq_ = output;
  UpdateIrq();
}

void SbDsp::ClearDac() {
  dac_.clear();
  rates_.clear();
}

// These offsets must match the ones Read handles.
bool SbDsp::ClaimsRead(uint16_t offset) {
  return !faults_.absent && (offset == kReadData || offset == kWrite || offset == kReadStatus);
}

uint8_t SbDsp::Read(uint16_t offset) {
  if (faults_.absent) return 0xFF;
  const uint64_t now = clock_.now_us();
  switch (offset) {
    case kReadData:
      if (!replies_.empty()) {
        // The latch keeps the byte, so reading on with no reply waiting repeats the last one.
        read_latch_ = replies_.front();
        replies_.pop_front();  // reading takes the byte
      }
      return read_latch_;
    case kWrite: {
      const bool busy = faults_.busy_forever || reset_asserted_ || reply_at_us_ != platform::Clock::kNever ||
                        now < busy_until_us_;
      return busy ? kBusy : 0x00;
    }
    case kReadStatus: {
      // Sampled before the acknowledge; the interrupt is cleared whether or not a reply is
      // waiting.
      const uint8_t status = replies_.empty() ? 0x00 : kDataAvailable;
      irq_pending_ = false;  // reading acknowledges the 8-bit interrupt
      UpdateIrq();
      return status;
    }
    default:
      return 0xFF;
  }
}

void SbDsp::Write(uint16_t offset, uint8_t value) {
  if (faults_.absent) return;
  const uint64_t now = clock_.now_us();
  if (offset == kReset) {
    if (value & 1) {
      // Repeated writes of 1 keep the first time, so the pulse is measured from its start.
      if (!reset_asserted_) reset_since_us_ = now;
      reset_asserted_ = true;
    } else if (reset_asserted_) {
      reset_asserted_ = false;
      if (now - reset_since_us_ < kResetPulseUs) {
        ++guest_errors_;  // too short to reset
        // A short pulse leaves playback, queued replies and settings as they were.
        return;
      }
      Reset();
      // Reset does not touch this time, so a second reset replaces a reply still pending from the
      // first.
      reply_at_us_ = now + kResetReplyUs;
      ScheduleNext();
    }
    return;
  }
  if (offset != kWrite) return;  // +0xA and +0xE take no writes; the rest is another device's
  // The reset port was handled above and still works in high-speed mode. Bytes dropped here are
  // not counted as errors.
  if (output_ == Output::HighSpeedSingle || output_ == Output::HighSpeedAuto) return;  // not listening
  if (faults_.busy_forever || reset_asserted_ || reply_at_us_ != platform::Clock::kNever || now < busy_until_us_) {
    ++guest_errors_;
    return;
  }
  // Each accepted byte costs this time, arguments and unknown commands included.
  busy_until_us_ = now + kWriteBusyUs;
  TakeByte(value);
}

void SbDsp::TakeByte(uint8_t value) {
  if (collected_count_ == 0) {
    // The length counts the command byte itself: a command with two arguments runs on its third
    // byte.
    command_length_ = CommandLength(value);
    if (command_length_ == 0) {
      ++guest_errors_;  // no such command: the byte is dropped
      return;
    }
  }
  collected_[collected_count_++] = value;
  if (collected_count_ < command_length_) return;
  if (recording_) commands_.emplace_back(collected_.begin(), collected_.begin() + command_length_);
  collected_count_ = 0;
  Execute();
}

void SbDsp::Execute() {
  const uint8_t command = collected_[0];
  // Low byte first, plus one: 0xFF, 0x07 gives 2048. Other commands ignore this value, which may
  // hold bytes left from an earlier one.
  const uint32_t length = uint32_t(collected_[1] | (collected_[2] << 8)) + 1;  // 0x14, 0x80
  switch (command) {
    case kDirectOutput:
      // Goes out at once with no rate entry, and leaves a running block alone.
      Emit(&collected_[1], 1, false);
      break;
    case kSingleCycle:
      if (output_ == Output::AutoInit) {
        queued_ = length;  // the auto-init block in progress finishes first
      } else {
        StartOutput(Output::SingleCycle, length);
      }
      break;
    case kAutoInit:
      // EndBlock reads block_size_ again, so a size changed during playback applies from the next
      // block.
      StartOutput(Output::AutoInit, uint32_t(block_size_) + 1);
      break;
    case kHighSpeedAuto:
      StartOutput(Output::HighSpeedAuto, uint32_t(block_size_) + 1);
      break;
    case kHighSpeedSingle:
      StartOutput(Output::HighSpeedSingle, uint32_t(block_size_) + 1);
      break;
    case kSilence:
      StartOutput(Output::Silence, length);
      break;
    case kTimeConstant:
      // A new rate counts from now; the bytes due so far went out at the old one.
      time_constant_ = collected_[1];
      // done_ counts bytes since anchor_us_, so the two change together. Kept as they were, 1000
      // us at a period of 100 us would turn from 10 bytes due into 20 when the period halves.
      anchor_us_ = clock_.now_us();
      done_ = 0;
      ScheduleNext();
      break;
    case kBlockSize:
      block_size_ = uint16_t(collected_[1] | (collected_[2] << 8));
      break;
    case kPause:
      paused_ = true;
      ScheduleNext();
      break;
    case kContinue:
      if (paused_) {
        paused_ = false;
        // Moves the anchor past the pause, or the paused time would count as bytes due.
        anchor_us_ = clock_.now_us();
        done_ = 0;
        ScheduleNext();
      }
      break;
    case kExitAutoInit:
      // Takes effect in EndBlock, once the current block has played out.
      if (output_ == Output::AutoInit) exit_auto_ = true;
      break;
    case kSpeakerOn:
      speaker_ = true;
      break;
    case kSpeakerOff:
      speaker_ = false;
      break;
    case kSpeakerStatus:
      replies_.push_back(speaker_ ? 0xFF : 0x00);
      break;
    case kInvert:
      replies_.push_back(uint8_t(~collected_[1]));
      break;
    case kVersion:
      replies_.push_back(kVersionMajor);
      replies_.push_back(kVersionMinor);
      break;
    case kWriteTest:
      test_register_ = collected_[1];
      break;
    case kReadTest:
      replies_.push_back(test_register_);
      break;
    case kForceIrq:
      irq_pending_ = true;
      UpdateIrq();
      break;
    case kDirectInput:
      replies_.push_back(kSilent);  // no input is modelled: the ADC reads silence
      break;
    case kZeroReply:
      replies_.push_back(0x00);
      break;
    default:
      break;  // in the table, not modelled: accepted and ignored
  }
}

// Replaces whatever output is running, together with its pause, queued block and exit request.
void SbDsp::StartOutput(Output kind, uint32_t bytes) {
  output_ = kind;
  block_left_ = bytes;
  paused_ = false;
  exit_auto_ = false;
  queued_ = 0;
  anchor_us_ = clock_.now_us();
  done_ = 0;
  // Silence takes no bytes from memory, so it withdraws the request.
  if (dma_ && Channel() >= 0) dma_->SetRequest(Channel(), kind != Output::Silence);
  ScheduleNext();
}

void SbDsp::EndBlock() {
  irq_pending_ = true;
  switch (output_) {
    case Output::AutoInit:
      // A queued single-cycle block wins over an exit request. The anchor and byte count stay, so
      // the next block follows without a gap.
      if (queued_) {
        output_ = Output::SingleCycle;
        block_left_ = queued_;
        queued_ = 0;
      } else if (exit_auto_) {
        output_ = Output::None;
      } else {
        block_left_ = uint32_t(block_size_) + 1;
      }
      break;
    case Output::HighSpeedAuto:
      block_left_ = uint32_t(block_size_) + 1;  // only a reset ends it
      break;
    default:
      output_ = Output::None;
      break;
  }
  if (output_ == Output::None && dma_ && Channel() >= 0) dma_->SetRequest(Channel(), false);
  UpdateIrq();
}

bool SbDsp::RoutingOn() const { return !dma_route_ || dma_route_->Passes(); }

bool SbDsp::Powered() const { return !control_ || control_->Powered(PowerBlock::SbDsp); }

// A negative result means no channel, and callers must check for it before using the controller.
int SbDsp::Channel() const { return dma_route_ ? dma_route_->Channel(channel_) : channel_; }

void SbDsp::Emit(const uint8_t* data, uint64_t count, bool rated) {
  if (!count || !Powered()) return;
  if (rated) {
    const uint32_t rate = RateOf(time_constant_);
    // Must come before the samples are appended: the entry's index is the first sample at the new
    // rate. Equal rates in a row share one entry.
    if (rates_.empty() || rates_.back().rate != rate) rates_.push_back({dac_.size(), rate});
  }
  if (speaker_) {
    dac_.insert(dac_.end(), data, data + count);
  } else {
    dac_.insert(dac_.end(), size_t(count), kSilent);  // the speaker is off: the DAC holds the midpoint
  }
}

void SbDsp::CatchUp() {
  // A transfer or interrupt that leads back here would otherwise move the same bytes twice.
  if (catching_up_) return;
  catching_up_ = true;
  const uint64_t now = clock_.now_us();
  if (reply_at_us_ != platform::Clock::kNever && now >= reply_at_us_) {
    reply_at_us_ = platform::Clock::kNever;
    replies_.push_back(kResetReply);
  }
  while (output_ != Output::None && !paused_) {
    if (!Powered()) {
      // Powered down: the transfer waits, and goes on a byte period after the power is back.
      anchor_us_ = now;
      done_ = 0;
      break;
    }
    const uint64_t due = (now - anchor_us_) / PeriodUs(time_constant_);
    if (due <= done_) break;
    // Stops at the block's end so that EndBlock runs at the exact byte. With 10 bytes due and 7
    // done, 3 are wanted.
    const uint32_t want = uint32_t(std::min<uint64_t>({due - done_, block_left_, kChunkBytes}));
    uint32_t got = want;
    if (output_ == Output::Silence) {
      scratch_.assign(want, kSilent);
    } else {
      scratch_.resize(want);
      const int channel = Channel();
      // Without a controller, a channel or open routing nothing is moved, which is treated as a
      // missing grant below.
      got = dma_ && channel >= 0 && RoutingOn() ? dma_->FromMemory(channel, scratch_.data(), want).units : 0;
    }
    Emit(scratch_.data(), got, true);
    done_ += got;
    block_left_ -= got;
    played_ += got;
    // May load the next block, in which case the loop carries on into it if more bytes are due.
    if (block_left_ == 0) EndBlock();
    if (got < want && block_left_ != 0) {
      // No DMA grant: the DSP waits for its byte, and the output goes on a period after it comes.
      anchor_us_ = now;
      done_ = 0;
      break;
    }
  }
  catching_up_ = false;
  ScheduleNext();
}

void SbDsp::ScheduleNext() {
  uint64_t next = reply_at_us_;
  // Wakes at the block's last byte rather than at each one: with 100 done and 1948 left, that is
  // byte 2048 from the anchor. If nothing is waiting, kNever goes through and drops the event.
  if (output_ != Output::None && !paused_) next = std::min(next, ByteTime(done_ + block_left_));
  next_event_.At(next);
}

void SbDsp::UpdateIrq() {
  // The absent fault holds the request low but keeps irq_pending_.
  const bool request = irq_pending_ && !faults_.absent;
  if (control_) control_->SetSbRequest(request);
  if (irq_) irq_->Set(request);
}

}  // namespace hw
