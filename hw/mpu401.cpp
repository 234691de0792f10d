// The MPU-401: the command and UART modes, the transmitter's wire time, the input FIFO and the
// interrupt output.
#include "hw/mpu401.h"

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

void Mpu401::ConnectIrq(IrqOutput* output) {
  if (irq_) irq_->Set(false);
  irq_ = output;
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

void Mpu401::UpdateIrq() {
  const bool request = !faults_.absent && (!fifo_.empty() || faults_.stuck);
  if (irq_) irq_->Set(request);
}

}  // namespace hw
