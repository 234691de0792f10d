// Rates, format bytes and the format change. Chips below generation 3 need the outputs muted
// and an autocalibration around a format change; later ones change format inside a bare
// mode-change window.
#include "vqfm3cv/codec/codec_rates.h"

#include "vqfm3cv/codec/codec_regs.h"
#include "vqfm3cv/codec/codec_state.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/instance.h"

namespace vqfm3cv {

namespace {

constexpr uint8_t kFullAttenuation = 0xFF;
constexpr uint8_t kSavedI6 = 0x01, kSavedI7 = 0x02;

std::optional<uint8_t> FormatBits(uint32_t format) {
  if (format >= kFormatBits.size()) return std::nullopt;
  return kFormatBits[format];
}

// Playback enable of I9 on or off, recorded in the shadow for the next restore.
void SetPlaybackEnable(Vqfm3cv& d, uint16_t base, bool on) {
  const auto i9 = WssReadReg(d, base, wss::kInterface);
  if (!i9) return;  // a timed-out read leaves nothing to write back
  // The other I9 bits are carried over from the read, so an ACAL set by WssStartCalibration
  // survives playback going on and off.
  const uint8_t value = on ? uint8_t(*i9 | wss::kPlaybackEnable) : uint8_t(*i9 & ~wss::kPlaybackEnable);
  d.codec.CodecShadow[wss::kInterface] = value;
  WssWriteReg(d, base, wss::kInterface, value);
}

}  // namespace

std::optional<uint8_t> WssRateIndex(uint32_t rate) {
  for (int row = int(CodecRateTable.size()) - 1; row >= 0; --row)
    if (CodecRateTable[row].rate == rate) return uint8_t(row);
  return std::nullopt;
}

std::optional<FormatBytes> WssFormatBytes(const Vqfm3cv& d) {
  const CodecStreamFormat& f = d.codec.format;
  const auto row = WssRateIndex(f.CurrentRate);
  const auto playback = FormatBits(f.CurrentPlaybackFormat);
  const auto capture = FormatBits(f.CurrentCaptureFormat);
  if (!row || !playback || !capture) return std::nullopt;
  // Clock bits sit in the low nibble and format bits in the high one, so the OR cannot mix them:
  // 22050 Hz with format 3 gives 0x07 | 0x50 = 0x57 for I8, and I28 takes 0x50 alone.
  return FormatBytes{uint8_t(CodecRateTable[*row].clock_select | *playback), *capture};
}

std::optional<uint32_t> WssBlockLength(const Vqfm3cv& d) {
  const auto row = WssRateIndex(d.codec.format.CurrentRate);
  if (!row) return std::nullopt;
  return CodecRateTable[*row].block_frames;
}

bool WssSetFormat(Vqfm3cv& d, uint32_t instance) {
  const auto bytes = WssFormatBytes(d);
  if (!bytes) return false;
  const DeviceInstance& inst = d.Instance(instance);
  const uint16_t base = inst.WssBase;
  const uint8_t generation = inst.ChipGeneration;
  // When the chip already holds both values the change is skipped, which spares older chips the
  // mute and the calibration wait. Only the high nibble of I28 is compared. A read that times out
  // matches nothing, so the full change runs.
  if (WssReadReg(d, base, wss::kFormat) == bytes->i8) {
    const auto i28 = WssReadReg(d, base, wss::kCaptureFormat);
    if (i28 && (*i28 & 0xF0) == bytes->i28) return true;
  }
  if (generation >= 3) {
    WssMceOn(d, base);
    WssWriteReg(d, base, wss::kFormat, bytes->i8);
    WssWriteReg(d, base, wss::kCaptureFormat, bytes->i28);
    WssMceOff(d, base);
    return true;
  }
  // The outputs stay muted until the calibration has ended or its polls have run out. ACAL is set
  // before MCE goes off, since leaving the mode-change window starts the calibration that
  // WssWaitCalibration looks for.
  WssMuteNested(d, base);
  WssMceOn(d, base);
  WssWriteReg(d, base, wss::kFormat, bytes->i8);
  WssWriteReg(d, base, wss::kCaptureFormat, bytes->i28);
  WssStartCalibration(d, base);
  WssMceOff(d, base);
  WssWaitCalibration(d, base);
  WssUnmuteNested(d, base);
  return true;
}

void WssSetPlaybackCount(Vqfm3cv& d, uint16_t base, uint16_t count) {
  WssAckStatus(d, base, 0);
  // The lower byte goes first because the codec loads its counter when the upper byte is written.
  // A count of 111 goes out as 0x6F, then 0x00.
  WssWriteReg(d, base, wss::kPlaybackLower, uint8_t(count));
  WssWriteReg(d, base, wss::kPlaybackUpper, uint8_t(count >> 8));
}

void WssPlaybackOn(Vqfm3cv& d, uint16_t base) { SetPlaybackEnable(d, base, true); }

void WssPlaybackOff(Vqfm3cv& d, uint16_t base) { SetPlaybackEnable(d, base, false); }

bool WssStartPlayback(Vqfm3cv& d, uint32_t instance, uint32_t block_frames) {
  WssSetFormat(d, instance);
  const uint16_t base = d.Instance(instance).WssBase;
  // The codec interrupts after count + 1 frames, so a block of 112 frames is programmed as 111.
  WssSetPlaybackCount(d, base, uint16_t(block_frames - 1));
  WssPlaybackOn(d, base);
  return true;
}

bool WssStopPlayback(Vqfm3cv& d, uint16_t base) {
  WssPlaybackOff(d, base);
  return true;
}

void WssMuteNested(Vqfm3cv& d, uint16_t base) {
  CodecState& c = d.codec;
  // Only the outermost mute reads I6 and I7; a nested one would read back full attenuation and
  // lose the real levels.
  if (c.WssMuteCount == 0) {
    const auto i6 = WssReadReg(d, base, wss::kLeftOutput);
    const auto i7 = WssReadReg(d, base, wss::kRightOutput);
    c.WssSavedValid = uint8_t((i6 ? kSavedI6 : 0) | (i7 ? kSavedI7 : 0));
    c.WssSavedI6 = i6.value_or(0);
    c.WssSavedI7 = i7.value_or(0);
    WssWriteReg(d, base, wss::kLeftOutput, kFullAttenuation);
    WssWriteReg(d, base, wss::kRightOutput, kFullAttenuation);
  }
  ++c.WssMuteCount;
}

void WssUnmuteNested(Vqfm3cv& d, uint16_t base) {
  CodecState& c = d.codec;
  if (c.WssMuteCount == 0) return;  // unpaired: nothing was kept
  // With two mutes outstanding the first unmute takes the count from 2 to 1 and returns; the
  // second reaches 0 and writes the levels back.
  if (--c.WssMuteCount != 0) return;
  // A value the mute could not read is not restored from a stale copy.
  if (c.WssSavedValid & kSavedI6) WssWriteReg(d, base, wss::kLeftOutput, c.WssSavedI6);
  if (c.WssSavedValid & kSavedI7) WssWriteReg(d, base, wss::kRightOutput, c.WssSavedI7);
}

}  // namespace vqfm3cv
