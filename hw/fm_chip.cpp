/*
 * Keeps the FM register file and its two timers without scheduling anything: CatchUp brings the
 * timers up to the clock's present time whenever the status is read or a timer register is
 * written. All three bus attachments forward to the same Read and Write, so the aliases share one
 * set of index latches and registers. Output power affects only the count of sounding channels,
 * not the registers.
 */
#include "hw/fm_chip.h"

#include "hw/control_block.h"
#include "platform/port_bus.h"

namespace hw {

using namespace fm;

FmChip::FmChip(platform::PortBus& bus, platform::Clock& clock, uint16_t base, uint16_t sb_base)
    : bus_(bus),
      clock_(clock),
      base_(0),
      sb_base_(0),
      timers_{Timer{kTimer1Count, kTimer1TickUs, kStartTimer1, kMaskTimer1, kStatusTimer1},
              Timer{kTimer2Count, kTimer2TickUs, kStartTimer2, kMaskTimer2, kStatusTimer2}} {
  MoveTo(base);
  MoveAliasesTo(sb_base);
  PowerOnReset();
}

FmChip::~FmChip() {
  bus_.Detach(&fm_port_);
  bus_.Detach(&sb_low_port_);
  bus_.Detach(&sb_high_port_);
}

void FmChip::MoveTo(uint16_t base) {
  base_ = base;
  bus_.Detach(&fm_port_);
  if (base) bus_.Attach(base, kPortCount, &fm_port_);
}

void FmChip::MoveAliasesTo(uint16_t sb_base) {
  sb_base_ = sb_base;
  bus_.Detach(&sb_low_port_);
  bus_.Detach(&sb_high_port_);
  if (!sb_base) return;
  bus_.Attach(sb_base, kPortCount, &sb_low_port_);
  bus_.Attach(uint16_t(sb_base + kSbAliasHigh), kSbAliasHighCount, &sb_high_port_);
}

void FmChip::PowerOnReset() {
  regs_.fill(0);
  index_.fill(0);
  flags_ = 0;
  for (Timer& t : timers_) t.running = false;
}

uint8_t FmChip::status() {
  CatchUp();
  return uint8_t(flags_ | (flags_ ? kStatusIrq : 0));
}

bool FmChip::Powered() const { return !power_ || power_->Powered(PowerBlock::Fm); }

int FmChip::SoundingChannels() const {
  if (!Powered()) return 0;
  int n = 0;
  for (int bank = 0; bank < 2; ++bank)
    for (int channel = 0; channel < kChannels; ++channel) n += KeyOn(bank, channel);
  return n;
}

uint8_t FmChip::Read(uint16_t offset) {
  // Offsets count from the start of the attachment, so SB+9 arrives as 1 and reaches bank 0 data
  // just as SB+1 does.
  const int bank = (offset >> 1) & 1;
  if (!(offset & 1)) return status();
  return regs_[bank << 8 | index_[bank]];
}

void FmChip::Write(uint16_t offset, uint8_t value) {
  if (faults_.absent) return;
  const int bank = (offset >> 1) & 1;
  if (!(offset & 1)) {
    index_[bank] = value;
    return;
  }
  WriteRegister(uint16_t(bank << 8 | index_[bank]), value);
}

void FmChip::WriteRegister(uint16_t r, uint8_t value) {
  if (recording_) writes_.push_back({r, value});
  switch (r) {
    case kTimer1Count:
    case kTimer2Count:
      CatchUp();  // overflows due so far use the old count
      regs_[r] = value;
      return;
    case kTimerControl: {
      // Overflows due so far are judged by the old mask, before the new value is stored.
      CatchUp();
      if (value & kResetFlags) {
        flags_ = 0;  // the reset write carries no control bits
        return;
      }
      regs_[r] = value;
      for (Timer& t : timers_) {
        const bool start = value & t.start_bit;
        // Writing the start bit again while the timer runs leaves its next overflow alone.
        if (start && !t.running) t.next_us = clock_.now_us() + Period(t);  // the count loads at the start
        t.running = start;
      }
      return;
    }
    default:
      regs_[r] = value;
      return;
  }
}

// A count of 0 gives 256 ticks, so the period is never zero and CatchUp can divide by it.
uint64_t FmChip::Period(const Timer& t) const { return uint64_t(256 - regs_[t.count_reg]) * t.tick_us; }

void FmChip::CatchUp() {
  const uint64_t now = clock_.now_us();
  for (Timer& t : timers_) {
    if (!t.running || t.next_us > now) continue;
    const uint64_t period = Period(t);
    // Passes all overflows already due in one step: with next_us 80, period 80 and now 250 it adds
    // (170 / 80 + 1) * 80 = 240, giving 320, the first overflow after now.
    t.next_us += ((now - t.next_us) / period + 1) * period;
    if (!(regs_[kTimerControl] & t.mask_bit) && !faults_.dead_timer) flags_ |= t.flag;
  }
}

}  // namespace hw
