/*
 * Turns the levels of the chip's interrupt pins into 8259 line levels, and picks the Sound
 * Blaster's DMA channel, from either a control block or a first-generation port; setting one
 * source clears the other. A pin change is stored, mapped to a mask of lines by Routed and sent on
 * by Drive. Routing registers are read only at that moment, so a change to them reaches the lines
 * at the next Rewire or pin change.
 */
#include "hw/chip_routing.h"

#include <cstddef>
#include <span>

#include "hw/control_block.h"
#include "hw/first_gen_port.h"
#include "hw/pic8259.h"

namespace hw {

using namespace chip_routing;

namespace {
uint16_t LineBit(int line) { return line >= 0 && line < 16 ? uint16_t(1u << line) : uint16_t(0); }

// A first-generation line code: code n names the n-th line of the table, 0 and codes past it none.
uint16_t CodedLine(uint8_t reg, uint8_t mask, std::span<const int> lines) {
  const size_t code = size_t(reg & mask) >> kFirstGenLineShift;
  return code >= 1 && code <= lines.size() ? LineBit(lines[code - 1]) : uint16_t(0);
}
}  // namespace

// Lines are released under the old routing first, so a pin that is high falls and rises again even
// if its line stays the same.
void ChipRouting::RouteByControl(const ControlBlock* control, int primary_line, int other_line) {
  for (Pin& pin : pins_) Drive(pin, 0);
  control_ = control;
  first_gen_ = nullptr;
  primary_line_ = primary_line;
  other_line_ = other_line;
  Rewire();
}

void ChipRouting::RouteByFirstGen(const FirstGenPort* port) {
  for (Pin& pin : pins_) Drive(pin, 0);
  control_ = nullptr;
  first_gen_ = port;
  primary_line_ = other_line_ = -1;
  Rewire();
}

void ChipRouting::Rewire() {
  for (Pin& pin : pins_) Drive(pin, pin.level ? Routed(pin.function) : 0);
}

// Under a control block one pin may drive two lines: 5 and 10 give 0x420. A line of -1 adds
// nothing.
uint16_t ChipRouting::Routed(Function function) const {
  const bool sb = function == Function::SoundBlaster;
  if (control_) {
    const uint8_t routing = control_->reg(ctl::kIrqRouting);
    uint16_t lines = 0;
    if (routing & (sb ? kRouteSbPrimary : kRouteMpuPrimary)) lines |= LineBit(primary_line_);
    if (routing & (sb ? kRouteSbOther : kRouteMpuOther)) lines |= LineBit(other_line_);
    return lines;
  }
  if (first_gen_) {
    if (!sb)
      return CodedLine(first_gen_->reg(first_gen::kFmMpu), first_gen::kMpuIrqMask,
                       kFirstGenMpuLines);
    return CodedLine(first_gen_->reg(first_gen::kSoundBlaster), first_gen::kSbIrqMask,
                     kFirstGenSbLines);
  }
  return 0;
}

void ChipRouting::Drive(Pin& pin, uint16_t lines) {
  if (!pic_ || lines == pin.driven) return;
  for (int line = 0; line < 16; ++line) {
    const uint16_t b = uint16_t(1u << line);
    if ((pin.driven ^ lines) & b) pic_->SetIrq(line, (lines & b) != 0, &pin);
  }
  pin.driven = lines;
}

// Code 1 is the table's first entry; code 0 means no channel, -1.
int ChipRouting::SbDma::Channel(int wired) const {
  const FirstGenPort* port = routing->first_gen_;
  if (!port) return wired;
  const int code = port->reg(first_gen::kSoundBlaster) & first_gen::kSbDmaMask;
  return code ? kFirstGenSbChannels[code - 1] : -1;
}

bool ChipRouting::SbDma::Passes() const {
  if (const ControlBlock* control = routing->control_)
    return control->reg(ctl::kDmaConfig) & kDmaSbRouted;
  if (const FirstGenPort* port = routing->first_gen_)
    return port->reg(first_gen::kSoundBlaster) & first_gen::kSbDmaMask;
  return true;
}

void ChipRouting::Pin::Set(bool on) {
  // Kept even when no line is routed, so Rewire can raise the pin later.
  level = on;
  routing->Drive(*this, on ? routing->Routed(function) : 0);
}

}  // namespace hw
