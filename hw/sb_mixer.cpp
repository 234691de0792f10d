// The Sound Blaster mixer: an index latch in front of eight stored registers and the reset
// register that puts them back.
#include "hw/sb_mixer.h"

#include "platform/port_bus.h"

namespace hw {

using namespace sb_mixer;

SbMixer::SbMixer(platform::PortBus& bus, uint16_t sb_base) : bus_(bus), sb_base_(sb_base) {
  if (sb_base_ != 0) bus_.Attach(uint16_t(sb_base_ + kSbOffset), kPortCount, this);
  PowerOnReset();
}

SbMixer::~SbMixer() {
  if (sb_base_ != 0) bus_.Detach(this);
}

void SbMixer::PowerOnReset() {
  index_ = 0;
  for (size_t i = 0; i < kRegisters.size(); ++i) regs_[i] = kRegisters[i].reset;
}

// The old base picks the case: leaving the bus, joining it or moving on it, so sb_base_ may change
// only at the end. Index and register contents survive a move.
void SbMixer::MoveTo(uint16_t sb_base) {
  if (sb_base == 0) {
    if (sb_base_ != 0) bus_.Detach(this);
  } else if (sb_base_ == 0) {
    bus_.Attach(uint16_t(sb_base + kSbOffset), kPortCount, this);
  } else {
    bus_.Move(this, uint16_t(sb_base + kSbOffset), kPortCount);
  }
  sb_base_ = sb_base;
}

// The position in kRegisters is also the position in regs_: 0x22 gives 4. -1 means the index is
// outside the list.
int SbMixer::Slot(uint8_t index) {
  for (size_t i = 0; i < kRegisters.size(); ++i)
    if (kRegisters[i].index == index) return int(i);
  return -1;
}

uint8_t SbMixer::reg(uint8_t index) const {
  // The reset register has no slot in kRegisters, so without this test it would read 0xFF.
  if (index == kReset) return 0;
  const int slot = Slot(index);
  return slot < 0 ? 0xFF : regs_[size_t(slot)];
}

uint8_t SbMixer::Read(uint16_t offset) {
  if (offset == kIndex) return index_;
  if (offset != kData) return 0xFF;
  const uint8_t value = reg(index_);
  // Counted here and not in reg(), which has to stay free of side effects.
  if (index_ != kReset && Slot(index_) < 0) ++guest_errors_;
  if (recording_) traffic_.push_back({index_, value, false});
  return value;
}

void SbMixer::Write(uint16_t offset, uint8_t value) {
  if (offset == kIndex) {
    index_ = value;
    return;
  }
  if (offset != kData) return;
  // Recorded before the index is looked up, so resets and dropped writes show in the traffic too.
  if (recording_) traffic_.push_back({index_, value, true});
  if (index_ == kReset) {
    const uint8_t index = index_;
    PowerOnReset();  // any value resets
    index_ = index;
    return;
  }
  const int slot = Slot(index_);
  if (slot < 0) {
    ++guest_errors_;
    return;
  }
  regs_[size_t(slot)] = value;
}

}  // namespace hw
