/*
 * Emulates the processor as a byte-driven state machine: data-port writes go through Data(), whose
 * input_ state says what the next byte means. Replies and state saves are queued in out_, and
 * data-port reads drain it in order. The control port only handles waking, and its status read
 * reflects sleep and whether out_ holds bytes.
 */
#include "hw/wtp.h"

#include "platform/port_bus.h"

namespace hw {

using namespace wtp;

Wtp::Wtp(platform::PortBus& bus, uint16_t fm_base) : bus_(bus) {
  PowerOnReset();
  MoveTo(fm_base);
}

Wtp::~Wtp() { bus_.Detach(this); }

void Wtp::MoveTo(uint16_t fm_base) {
  bus_.Detach(this);
  fm_base_ = fm_base;
  if (fm_base_) bus_.Attach(uint16_t(fm_base_ + kDataOffset), kPortCount, this);
}

// Fills the block with a pattern that steps by 7 (3, 10, 17...) and so takes every byte value,
// including those a restore must escape. Logs, counters and fault switches are kept.
void Wtp::PowerOnReset() {
  state_.assign(kStateSize, 0);
  for (size_t i = 0; i < state_.size(); ++i) state_[i] = uint8_t(i * 7 + 3);
  out_.clear();
  input_ = Input::Idle;
  asleep_ = false;
  wake_ = 0;
  incoming_.clear();
}

uint8_t Wtp::Read(uint16_t offset) {
  if (absent_) return 0xFF;
  if (offset == 1) {
    // Tested before sleep, so the endless stream looks ready even while asleep.
    if (endless_) return kStatusReady | kStatusAvailable;
    if (asleep_) return 0;
    return uint8_t(kStatusReady | (out_.empty() ? 0 : kStatusAvailable));
  }
  if (endless_) return 0x55;
  if (asleep_ || out_.empty()) {
    ++guest_errors_;
    return 0xFF;
  }
  const uint8_t b = out_.front();
  out_.pop_front();
  return b;
}

void Wtp::Write(uint16_t offset, uint8_t value) {
  if (absent_) return;
  if (offset == 1) {
    controls_.push_back(value);
    // Woken only by the pair in order; anything else starts the pair again.
    if (value == kWake1) {
      // A repeated first byte keeps the pair open: 0x85 0x85 0x05 still wakes.
      wake_ = 1;
    } else if (value == kWake2 && wake_ == 1) {
      asleep_ = false;
      wake_ = 0;
      // The pair works while awake too, and then abandons a half-sent request.
      input_ = Input::Idle;
    } else {
      wake_ = 0;
    }
    return;
  }
  received_.push_back(value);
  if (!asleep_) Data(value);
}

// Replies carry a header 0x80 | n and n bytes, the last a checksum of the others.
void Wtp::Reply(uint8_t command) {
  std::vector<uint8_t> body;
  if (command == kIdentify) {
    // The identity already ends in its check byte (0x0E for the default), so none is added.
    out_.push_back(uint8_t(kFrame | identity_.size()));
    out_.insert(out_.end(), identity_.begin(), identity_.end());
    return;
  }
  if (command == kVersion) body.assign(version_.begin(), version_.end());
  else if (command == kStatus) body = {0x00, 0x01, 0x00, 0x00};
  else return;
  uint8_t sum = 0;
  for (uint8_t b : body) sum = uint8_t(sum + b);
  // Version 2, 0, 0 sums to 2, so the check is 0x7E and the header 0x84.
  body.push_back(uint8_t(kFrame - sum));
  out_.push_back(uint8_t(kFrame | body.size()));
  out_.insert(out_.end(), body.begin(), body.end());
}

void Wtp::QueueSave() {
  // An announced length beyond the block is padded with zeros, a shorter one cuts it.
  const size_t length = announced_ ? *announced_ : state_.size();
  out_.push_back(0xFF);
  uint8_t sum = 0;
  auto put = [&](uint8_t b) {
    out_.push_back(b);
    sum = uint8_t(sum + b);
  };
  put(uint8_t(length & 0xFF));
  put(uint8_t(length >> 8));
  for (size_t i = 0; i < length; ++i) put(i < state_.size() ? state_[i] : 0);
  // Length, data and check byte add up to 0 modulo 256; the leading 0xFF is left out.
  out_.push_back(uint8_t(-sum));
}

// The stream has no length: the block's own size says where the check byte comes.
void Wtp::TakeRestoreByte(uint8_t decoded) {
  incoming_.push_back(decoded);
  input_ = Input::RestoreData;
}

void Wtp::Data(uint8_t value) {
  switch (input_) {
    case Input::Idle:
      if (value == kFrame) input_ = Input::Command;
      else if (value == kSleep) asleep_ = true;
      else if (value == kSave) QueueSave();
      else if (value == kRestore) input_ = Input::RestoreZero;
      return;
    case Input::Command:
      command_ = value;
      input_ = Input::Check;
      return;
    case Input::Check:
      input_ = Input::Idle;
      // Version is 0x80 0x01 0x7F. A wrong check byte drops the request without a reply.
      if (value == uint8_t((kFrame - command_) & 0x7F)) Reply(command_);
      return;
    case Input::RestoreZero:
      incoming_.clear();
      restore_sum_ = 0;
      input_ = value == 0 ? Input::RestoreData : Input::Idle;
      return;
    case Input::RestoreData:
      // Counts decoded bytes, and comes before the escape tests so that a check byte of 0x7E or
      // 0x7F is not taken for a prefix.
      if (incoming_.size() == state_.size()) {
        input_ = Input::Idle;
        if (value == uint8_t(-restore_sum_ & 0x7F)) {
          // The block changes only here, so a broken-off restore leaves it whole.
          state_ = incoming_;
          ++restores_;
        } else {
          ++guest_errors_;
        }
        return;
      }
      // The sum covers the bytes as sent, prefixes included: 0x90 arrives as 0x7F 0x10 and adds
      // 0x8F.
      restore_sum_ = uint8_t(restore_sum_ + value);
      if (value == 0x7E) input_ = Input::RestoreEscaped;
      else if (value == 0x7F) input_ = Input::RestoreHigh;
      else TakeRestoreByte(value);
      return;
    case Input::RestoreEscaped:
      restore_sum_ = uint8_t(restore_sum_ + value);
      TakeRestoreByte(value);
      return;
    case Input::RestoreHigh:
      restore_sum_ = uint8_t(restore_sum_ + value);
      TakeRestoreByte(uint8_t(value | 0x80));
      return;
  }
}

}  // namespace hw
