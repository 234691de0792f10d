// Save and restore of the codec registers across a suspend. The restore rebuilds I8 and I28
// from the stream format, so a resume brings the codec to the format the driver believes in
// force rather than to whatever was saved.
#include "vqfm3cv/codec/codec_save.h"

#include "vqfm3cv/codec/codec_rates.h"
#include "vqfm3cv/codec/codec_regs.h"
#include "vqfm3cv/codec/codec_state.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/interrupts_off.h"

namespace vqfm3cv {

namespace {
constexpr uint8_t kSavedRegisters = 22;  // I0-I21
}

void WssSaveRegs(Vqfm3cv& d, uint16_t base) {
  WssMceOn(d, base);
  for (uint8_t i = 0; i < kSavedRegisters; ++i)
    if (const auto value = WssReadReg(d, base, i)) d.codec.CodecShadow[i] = *value;
  WssMceOff(d, base);
  WssWaitCalibration(d, base);
}

bool WssRestoreRegs(Vqfm3cv& d, uint16_t base) {
  InterruptsOff guard(d.cpu);
  const auto bytes = WssFormatBytes(d);
  if (!bytes) return false;
  d.codec.CodecShadow[wss::kFormat] = bytes->i8;
  d.codec.CodecShadow[wss::kCaptureFormat] = bytes->i28;
  WssMceOn(d, base);
  for (const uint8_t reg : WssRestoreOrder) WssWriteReg(d, base, reg, d.codec.CodecShadow[reg]);
  WssMceOff(d, base);
  WssWaitCalibration(d, base);
  return true;
}

}  // namespace vqfm3cv
