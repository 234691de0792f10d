/*
 * Carries device line levels through two chained priority resolvers to the processor's INTR, and
 * answers its acknowledge with a vector. SetIrq latches requests, PendingLine decides which one
 * may interrupt, Grant puts it in service, and an end-of-interrupt command takes it out again so
 * that lower levels can follow. Each path that changes a controller ends in UpdateIrq, which has
 * to settle the slave first because the slave's result is an input of the master.
 */
#include "hw/pic8259.h"

#include <algorithm>

#include "platform/cpu.h"
#include "platform/interrupt_ack.h"
#include "platform/port_bus.h"

namespace hw {

using namespace pic;

Pic8259Pair::Pic8259Pair(platform::PortBus& bus, platform::Cpu& cpu, platform::InterruptAck& ack)
    : bus_(bus), cpu_(cpu), ack_(ack) {
  bus_.Attach(kMasterBase, 2, &master_port_);
  bus_.Attach(kSlaveBase, 2, &slave_port_);
  ack_.Connect([this] { return Acknowledge(); });
}

Pic8259Pair::~Pic8259Pair() {
  bus_.Detach(&master_port_);
  bus_.Detach(&slave_port_);
  ack_.Disconnect();
}

void Pic8259Pair::PowerOnReset() {
  chips_ = {};
  guest_errors_ = 0;
  UpdateIrq();
}

void Pic8259Pair::SetIrq(int line, bool level) {
  if (line < 0 || line > 15) {
    ++guest_errors_;
    return;
  }
  if (line == kCascadeLine) line = 9;  // the bus's IRQ2 pin is wired to the slave's IR1
  SetLine(chips_[line >> 3], line & 7, level);
  UpdateIrq();
}

void Pic8259Pair::SetIrq(int line, bool level, const void* source) {
  if (line < 0 || line > 15) {
    ++guest_errors_;
    return;
  }
  auto& holders = holders_[size_t(line)];
  const auto it = std::find(holders.begin(), holders.end(), source);
  if (level && it == holders.end()) holders.push_back(source);
  if (!level && it != holders.end()) holders.erase(it);
  SetIrq(line, !holders.empty());
}

void Pic8259Pair::SetLine(Chip& c, int line, bool level) {
  const uint8_t bit = uint8_t(1u << line);
  const bool was = c.lines & bit;
  c.lines = level ? uint8_t(c.lines | bit) : uint8_t(c.lines & ~bit);
  // In level mode IRR simply follows the line. In edge mode a repeated high latches nothing, so
  // after a grant the line has to fall and rise again to make another request.
  if (c.icw1 & kIcw1Level) {
    c.irr = level ? uint8_t(c.irr | bit) : uint8_t(c.irr & ~bit);
  } else if (level && !was) {
    c.irr |= bit;
  } else if (!level) {
    c.irr &= uint8_t(~bit);  // the edge latch needs the line held until the acknowledge
  }
}

static int Rank(int line, int lowest) { return (line - lowest - 1) & 7; }

int Pic8259Pair::HighestInService(const Chip& c) const {
  for (int rank = 0; rank < 8; ++rank) {
    const int line = (c.lowest + 1 + rank) & 7;
    if (c.isr & (1u << line)) return line;
  }
  return -1;
}

int Pic8259Pair::PendingLine(const Chip& c) const {
  if (!c.initialized) return -1;
  uint8_t candidates = uint8_t(c.irr & ~c.imr);
  // In special mask mode a line in service blocks just itself, which is why the rank comparison
  // below is skipped.
  if (c.special_mask) candidates &= uint8_t(~c.isr);
  if (!candidates) return -1;
  int request = -1;
  for (int rank = 0; rank < 8 && request < 0; ++rank) {
    const int line = (c.lowest + 1 + rank) & 7;
    if (candidates & (1u << line)) request = line;
  }
  if (c.special_mask) return request;
  const int in_service = HighestInService(c);
  if (in_service < 0) return request;
  const int r = Rank(request, c.lowest), s = Rank(in_service, c.lowest);
  // Fully nested mode lets the cascade's own level through while it is in service.
  const bool fully_nested = c.icw4 & kIcw4FullyNested;
  return (r < s || (fully_nested && r == s)) ? request : -1;
}

int Pic8259Pair::Grant(Chip& c) {
  const int line = PendingLine(c);
  if (line < 0) return -1;
  const uint8_t bit = uint8_t(1u << line);
  // An edge request is used up here; a level request stays in IRR until the device lowers its
  // line.
  if (!(c.icw1 & kIcw1Level)) c.irr &= uint8_t(~bit);
  if (c.icw4 & kIcw4AutoEoi) {
    if (c.rotate_on_auto_eoi) c.lowest = uint8_t(line);  // ISR set and cleared within the cycle
  } else {
    c.isr |= bit;
  }
  return line;
}

bool Pic8259Pair::SlaveOnCascade() const {
  const Chip& m = chips_[0];
  return !(m.icw1 & kIcw1Single) && (m.icw3 & (1u << kCascadeLine));
}

uint8_t Pic8259Pair::Acknowledge() {
  Chip& master = chips_[0];
  Chip& slave = chips_[1];
  const int line = Grant(master);
  uint8_t vector;
  if (line < 0) {
    vector = uint8_t(master.vector_base | 7);  // spurious: no ISR bit is set
  } else if (line == kCascadeLine && SlaveOnCascade()) {
    const int s = Grant(slave);
    vector = uint8_t(slave.vector_base | (s < 0 ? 7 : s));
  } else {
    vector = uint8_t(master.vector_base | line);
  }
  UpdateIrq();
  return vector;
}

uint8_t Pic8259Pair::ReadPort(int chip, uint16_t offset) {
  Chip& c = chips_[chip & 1];
  if (offset == kData) return c.imr;
  if (c.poll) {
    // A poll is an acknowledge without the vector: it grants and sets ISR.
    c.poll = false;
    const int line = Grant(c);
    UpdateIrq();
    return line < 0 ? 0x00 : uint8_t(0x80 | line);
  }
  return c.read_isr ? c.isr : c.irr;
}

void Pic8259Pair::WritePort(int chip, uint16_t offset, uint8_t value) {
  Chip& c = chips_[chip & 1];
  if (offset == kCommand) {
    WriteCommand(c, value);
  } else {
    WriteData(c, value);
  }
  UpdateIrq();
}

void Pic8259Pair::WriteCommand(Chip& c, uint8_t value) {
  // The order of the tests matters: bit 4 makes the byte an ICW1 whatever its other bits say, and
  // bit 3 is looked at after that.
  if (value & kIcw1) {
    c.icw1 = value;
    c.icw3 = 0;
    c.icw4 = 0;
    c.imr = 0;  // ICW1 clears the mask, resets the edge latches and the priority order
    c.isr = 0;
    // The input levels survive ICW1. A line already high requests again at once in level mode but
    // needs a fresh edge otherwise.
    c.irr = (value & kIcw1Level) ? c.lines : 0;
    c.lowest = 7;
    c.read_isr = false;
    c.poll = false;
    c.special_mask = false;
    c.rotate_on_auto_eoi = false;
    // Keeps PendingLine quiet until WriteData has taken the last byte of the sequence.
    c.initialized = false;
    c.expect = Expect::Icw2;
    return;
  }
  if (value & kOcw3) {
    if (value & kOcw3Poll) c.poll = true;
    if (value & kOcw3ReadRegister) c.read_isr = value & kOcw3ReadIsr;
    if (value & kOcw3EnableSpecialMask) c.special_mask = value & kOcw3SetSpecialMask;
    return;
  }
  const int level = value & kLevelMask;
  switch (value & kOcw2CommandMask) {
    case kOcw2NonSpecificEoi: Eoi(c, HighestInService(c), false); break;
    case kOcw2RotateNonSpecificEoi: Eoi(c, HighestInService(c), true); break;
    case kOcw2SpecificEoi: Eoi(c, level, false); break;
    case kOcw2RotateSpecificEoi: Eoi(c, level, true); break;
    case kOcw2SetPriority: c.lowest = uint8_t(level); break;
    case kOcw2RotateAutoEoiSet: c.rotate_on_auto_eoi = true; break;
    case kOcw2RotateAutoEoiClear: c.rotate_on_auto_eoi = false; break;
    case kOcw2Nop: break;
  }
}

void Pic8259Pair::Eoi(Chip& c, int line, bool rotate) {
  if (line < 0) return;
  c.isr &= uint8_t(~(1u << line));
  if (rotate) c.lowest = uint8_t(line);
}

void Pic8259Pair::WriteData(Chip& c, uint8_t value) {
  auto finish = [&c, this] {
    // ICW1 zeroed icw4, so a sequence that announces no ICW4 is counted here too.
    if (!(c.icw4 & kIcw4X86)) ++guest_errors_;  // 8080 call mode is not modelled
    c.expect = Expect::Ocw;
    c.initialized = true;
  };
  // The same port takes the rest of the sequence and then the mask. After ICW1 = 0x11 it expects
  // ICW2, ICW3 and ICW4; after 0x13 the single bit leaves out ICW3.
  switch (c.expect) {
    case Expect::Icw2:
      // The low three bits are left clear for the line number that Acknowledge ORs in.
      c.vector_base = uint8_t(value & 0xF8);
      if (!(c.icw1 & kIcw1Single)) {
        c.expect = Expect::Icw3;
      } else if (c.icw1 & kIcw1NeedIcw4) {
        c.expect = Expect::Icw4;
      } else {
        finish();
      }
      break;
    case Expect::Icw3:
      c.icw3 = value;
      if (c.icw1 & kIcw1NeedIcw4) {
        c.expect = Expect::Icw4;
      } else {
        finish();
      }
      break;
    case Expect::Icw4:
      c.icw4 = value;
      finish();
      break;
    case Expect::Ocw:
      c.imr = value;
      break;
  }
}

void Pic8259Pair::UpdateIrq() {
  SetLine(chips_[0], kCascadeLine, PendingLine(chips_[1]) >= 0);
  cpu_.SetIntr(PendingLine(chips_[0]) >= 0);
}

}  // namespace hw
