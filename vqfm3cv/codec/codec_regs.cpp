// The codec's two register layers. They share nothing but the chip: a first-layer access
// writes a bare index and so clears MCE and TRD in the chip until the second layer's next
// index sets them again from its own flag byte.
#include "vqfm3cv/codec/codec_regs.h"

#include "vqfm3cv/codec/codec_state.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/interrupts_off.h"

namespace vqfm3cv {

namespace {

uint8_t ReadIndex(Vqfm3cv& d, uint16_t base) { return d.In8(uint16_t(base + wss::kIndex)); }

// Up to `polls` reads of the index register until all of `bits` read clear.
bool PollIndexClear(Vqfm3cv& d, uint16_t base, uint8_t bits, uint32_t polls) {
  for (uint32_t i = 0; i < polls; ++i)
    if (!(ReadIndex(d, base) & bits)) return true;
  return false;
}

bool CodecPollIndex(Vqfm3cv& d, uint16_t base, uint8_t bits) {
  ReadIndex(d, base);  // the first read may still show the state before the last access
  return PollIndexClear(d, base, bits, wss::kCodecReadyPolls);
}

// Writes the flag byte alone as the index until `bit` reads back as wanted.
bool SetIndexFlags(Vqfm3cv& d, uint16_t base, uint8_t bit, bool want_set) {
  for (uint32_t i = 0; i < wss::kFlagTries; ++i) {
    d.Out8(uint16_t(base + wss::kIndex), d.codec.WssIndexFlags);
    if (bool(ReadIndex(d, base) & bit) == want_set) return true;
  }
  return false;
}

}  // namespace

bool CodecWaitReady(Vqfm3cv& d, uint16_t base) { return CodecPollIndex(d, base, wss::kInit); }

bool CodecWaitIndexBit5(Vqfm3cv& d, uint16_t base) { return CodecPollIndex(d, base, wss::kTrd); }

std::optional<uint8_t> CodecReadReg(Vqfm3cv& d, uint16_t base, uint8_t index) {
  if (!CodecWaitReady(d, base)) return std::nullopt;
  InterruptsOff guard(d.cpu);
  d.Out8(uint16_t(base + wss::kIndex), uint8_t(index | d.codec.CodecIndexFlags));
  return d.In8(uint16_t(base + wss::kData));
}

bool CodecWriteReg(Vqfm3cv& d, uint16_t base, uint8_t index, uint8_t value) {
  if (!CodecWaitReady(d, base)) return false;
  InterruptsOff guard(d.cpu);
  d.Out8(uint16_t(base + wss::kIndex), uint8_t(index | d.codec.CodecIndexFlags));
  d.Out8(uint16_t(base + wss::kData), value);
  return true;
}

bool WssWaitReady(Vqfm3cv& d, uint16_t base) {
  return PollIndexClear(d, base, wss::kInit, wss::kWssReadyPolls);
}

std::optional<uint8_t> WssReadReg(Vqfm3cv& d, uint16_t base, uint8_t index) {
  InterruptsOff guard(d.cpu);
  if (!WssWaitReady(d, base)) return std::nullopt;
  d.Out8(uint16_t(base + wss::kIndex), uint8_t(index | d.codec.WssIndexFlags));
  return d.In8(uint16_t(base + wss::kData));
}

bool WssWriteReg(Vqfm3cv& d, uint16_t base, uint8_t index, uint8_t value) {
  InterruptsOff guard(d.cpu);
  if (!WssWaitReady(d, base)) return false;
  d.Out8(uint16_t(base + wss::kIndex), uint8_t(index | d.codec.WssIndexFlags));
  d.Out8(uint16_t(base + wss::kData), value);
  return true;
}

bool WssTrdOn(Vqfm3cv& d, uint16_t base) {
  if (!WssWaitReady(d, base)) return false;
  d.codec.WssIndexFlags |= wss::kTrd;
  return SetIndexFlags(d, base, wss::kTrd, true);
}

bool WssMceOn(Vqfm3cv& d, uint16_t base) {
  if (!WssWaitReady(d, base)) return false;
  d.codec.WssIndexFlags |= wss::kMce;
  return SetIndexFlags(d, base, wss::kMce, true);
}

bool WssMceOff(Vqfm3cv& d, uint16_t base) {
  d.codec.WssIndexFlags &= uint8_t(~wss::kMce);
  return SetIndexFlags(d, base, wss::kMce, false);
}

void WssAckStatus(Vqfm3cv& d, uint16_t base, uint8_t value) { d.Out8(uint16_t(base + wss::kStatus), value); }

uint8_t WssReadStatus(Vqfm3cv& d, uint16_t base) { return d.In8(uint16_t(base + wss::kStatus)); }

uint8_t WssReadIrqStatus(Vqfm3cv& d, uint16_t base) { return WssReadReg(d, base, wss::kIrqStatus).value_or(0); }

bool WssStartCalibration(Vqfm3cv& d, uint16_t base) {
  const auto i9 = WssReadReg(d, base, wss::kInterface);
  if (!i9) return false;  // no value to set ACAL in
  WssWriteReg(d, base, wss::kInterface, uint8_t(*i9 | wss::kAutoCalibrate));
  return !(*i9 & wss::kAutoCalibrate);
}

bool WssWaitCalibration(Vqfm3cv& d, uint16_t base) {
  // A read that timed out shows neither edge.
  auto aci = [&](bool want) {
    const auto i11 = WssReadReg(d, base, wss::kErrorInit);
    return i11 && bool(*i11 & wss::kCalibrating) == want;
  };
  uint32_t i = 0;
  while (!aci(true))
    if (++i == wss::kCalibrationStartPolls) return false;
  for (i = 0; i < wss::kCalibrationEndPolls; ++i)
    if (aci(false)) return true;
  return false;
}

}  // namespace vqfm3cv
