// The MPU-401: the command and UART modes, the transmitter's wire time, the input FIFO and the
// interrupt output on whichever line the chip's routing register selects.
#include "hw/mpu401.h"

#include "hw/control_block.h"
#include "hw/first_gen_port.h"
#include "hw/pic8259.h"
#include "platform/port_bus.h"

namespace hw {

using namespace mpu401;

Mpu401::Mpu401(platform::PortBus& bus, platform::Clock& clock, uint16_t base)
    : bus_(bus), clock_(clock), base_(base) {
  if (base_ != 0) bus_.Attach(base_, kPortCount, this);
  PowerOnReset();
}

// The PIC may be gone first: a machine's devices go together.
Mpu401::~Mpu401() {
  if (base_ != 0) bus_.Detach(this);
}

void Mpu401::PowerOnReset() {
  uart_ = false;
  fifo_.clear();
  data_latch_ = kAck;
  busy_until_us_ = 0;
  UpdateIrq();
}

void Mpu401::MoveTo(uint16_t base) {
  if (base == 0) {
    if (base_ != 0) bus_.Detach(this);
  } else if (base_ == 0) {
    bus_.Attach(base, kPortCount, this);
  } else {
    bus_.Move(this, base, kPortCount);
  }
  base_ = base;
}

void Mpu401::RouteIrq(Pic8259Pair* pic, const ControlBlock* control, int primary_line, int other_line) {
  const uint16_t was = asserted_;
  asserted_ = 0;
  if (pic_) {
    for (int line = 0; line < 16; ++line)
      if (was & (1u << line)) pic_->SetIrq(line, false, this);
  }
  pic_ = pic;
  control_ = control;
  first_gen_ = nullptr;
  primary_line_ = primary_line;
  other_line_ = other_line;
  UpdateIrq();
}

void Mpu401::RouteIrq(Pic8259Pair* pic, const FirstGenPort* port) {
  RouteIrq(pic, nullptr, -1, -1);
  first_gen_ = port;
  UpdateIrq();
}

bool Mpu401::Busy() const { return faults_.busy || clock_.now_us() < busy_until_us_; }

uint8_t Mpu401::Status() const {
  uint8_t status = 0;
  if (fifo_.empty() && !faults_.stuck) status |= kNothingToRead;
  if (Busy()) status |= kBusy;
  return status;
}

void Mpu401::Queue(uint8_t byte) {
  if (fifo_.size() >= kInputFifoBytes) {
    ++guest_errors_;  // overrun: the byte is lost
    return;
  }
  fifo_.push_back(byte);
}

uint8_t Mpu401::Read(uint16_t offset) {
  if (faults_.absent) return 0xFF;
  uint8_t value = 0xFF;
  if (offset == kData) {
    if (!fifo_.empty()) {
      data_latch_ = fifo_.front();
      fifo_.pop_front();  // reading takes the byte
    }
    value = data_latch_;
  } else if (offset == kStatus) {
    value = Status();
  }
  UpdateIrq();
  return value;
}

void Mpu401::Write(uint16_t offset, uint8_t value) {
  if (faults_.absent) return;
  if (offset == kCommand) {
    if (recording_) commands_.push_back(value);
    if (value == kReset) {
      uart_ = false;
      fifo_.clear();  // pending input goes with the reset
      Queue(kAck);
    } else if (!uart_) {
      if (value == kUartMode) uart_ = true;
      Queue(kAck);
    }
    // In UART mode every command but the reset is ignored.
  } else if (offset == kData) {
    if (!uart_ || Busy()) {
      ++guest_errors_;
    } else {
      if (recording_) sent_.push_back({value, clock_.now_us()});
      busy_until_us_ = clock_.now_us() + kByteWireUs;
    }
  }
  UpdateIrq();
}

void Mpu401::ReceiveMidi(std::span<const uint8_t> bytes) {
  if (faults_.absent) return;
  for (uint8_t b : bytes) Queue(b);
  UpdateIrq();
}

std::vector<uint8_t> Mpu401::sent_bytes() const {
  std::vector<uint8_t> out;
  out.reserve(sent_.size());
  for (const Sent& s : sent_) out.push_back(s.byte);
  return out;
}

uint16_t Mpu401::RoutedLines() const {
  auto bit = [](int line) { return line >= 0 && line < 16 ? uint16_t(1u << line) : uint16_t(0); };
  if (control_) {
    const uint8_t routing = control_->reg(ctl::kIrqRouting);
    uint16_t lines = 0;
    if (routing & kRoutePrimary) lines |= bit(primary_line_);
    if (routing & kRouteOther) lines |= bit(other_line_);
    return lines;
  }
  if (first_gen_) {
    const int code = (first_gen_->reg(first_gen::kFmMpu) & kFirstGenLineMask) >> kFirstGenLineShift;
    if (code >= 1 && code <= int(kFirstGenLines.size())) return bit(kFirstGenLines[code - 1]);
  }
  return 0;
}

void Mpu401::UpdateIrq() {
  const bool request = !faults_.absent && (!fifo_.empty() || faults_.stuck);
  const uint16_t lines = request && pic_ ? RoutedLines() : 0;
  if (lines == asserted_) return;
  for (int line = 0; line < 16; ++line) {
    const uint16_t b = uint16_t(1u << line);
    if ((asserted_ ^ lines) & b) pic_->SetIrq(line, (lines & b) != 0, this);
  }
  asserted_ = lines;
}

}  // namespace hw
