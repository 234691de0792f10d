// The codec's two indirect register layers (index at base + 4, data at base + 5). Each layer
// ORs its own control-bit byte into every index it writes; the second keeps MCE and TRD there
// and holds interrupts off from its ready wait to the data access. Every wait is bounded.
#pragma once
#include <cstdint>
#include <optional>

namespace vqfm3cv {

class Vqfm3cv;

namespace wss {
// Port offsets from the codec base.
inline constexpr uint16_t kConfig = 0;
inline constexpr uint16_t kIndex = 4;
inline constexpr uint16_t kData = 5;
inline constexpr uint16_t kStatus = 6;
inline constexpr uint16_t kPortCount = 8;
// Index register bits.
inline constexpr uint8_t kInit = 0x80;
inline constexpr uint8_t kMce = 0x40;
inline constexpr uint8_t kTrd = 0x20;
// Indexed registers the driver names.
inline constexpr uint8_t kAux1Left = 2;  // the first auxiliary input: CD
inline constexpr uint8_t kAux1Right = 3;
inline constexpr uint8_t kAux2Left = 4;   // the second auxiliary input: the FM synthesizer
inline constexpr uint8_t kAux2Right = 5;
inline constexpr uint8_t kLeftOutput = 6;
inline constexpr uint8_t kRightOutput = 7;
inline constexpr uint8_t kFormat = 8;
inline constexpr uint8_t kInterface = 9;
inline constexpr uint8_t kErrorInit = 11;
inline constexpr uint8_t kMode = 12;
inline constexpr uint8_t kPlaybackUpper = 14;
inline constexpr uint8_t kPlaybackLower = 15;
inline constexpr uint8_t kFeature1 = 16;
inline constexpr uint8_t kLineLeft = 18;
inline constexpr uint8_t kLineRight = 19;
inline constexpr uint8_t kIrqStatus = 24;
inline constexpr uint8_t kMonoControl = 26;
inline constexpr uint8_t kCaptureFormat = 28;
// Register bits.
inline constexpr uint8_t kPlaybackEnable = 0x01;  // I9
inline constexpr uint8_t kAutoCalibrate = 0x08;   // I9 ACAL
inline constexpr uint8_t kCalibrating = 0x20;     // I11 ACI
inline constexpr uint8_t kMode2 = 0x40;           // I12
// Poll limits.
inline constexpr uint32_t kCodecReadyPolls = 65536;  // after one read that is ignored
inline constexpr uint32_t kWssReadyPolls = 545;
inline constexpr uint32_t kFlagTries = 32;
inline constexpr uint32_t kCalibrationStartPolls = 182;
inline constexpr uint32_t kCalibrationEndPolls = 3872;
}  // namespace wss

// First layer: bring-up, the Sound Blaster mixer mirroring and hand-over, the wake sequence.
bool CodecWaitReady(Vqfm3cv& d, uint16_t base);
bool CodecWaitIndexBit5(Vqfm3cv& d, uint16_t base);
std::optional<uint8_t> CodecReadReg(Vqfm3cv& d, uint16_t base, uint8_t index);
bool CodecWriteReg(Vqfm3cv& d, uint16_t base, uint8_t index, uint8_t value);

// Second layer: interrupt code, formats and playback, save and restore, API 56, power.
bool WssWaitReady(Vqfm3cv& d, uint16_t base);
std::optional<uint8_t> WssReadReg(Vqfm3cv& d, uint16_t base, uint8_t index);
bool WssWriteReg(Vqfm3cv& d, uint16_t base, uint8_t index, uint8_t value);
bool WssTrdOn(Vqfm3cv& d, uint16_t base);
bool WssMceOn(Vqfm3cv& d, uint16_t base);
bool WssMceOff(Vqfm3cv& d, uint16_t base);
// Any value written clears the codec's pending interrupt.
void WssAckStatus(Vqfm3cv& d, uint16_t base, uint8_t value);
uint8_t WssReadStatus(Vqfm3cv& d, uint16_t base);
// I24, the interrupt status; 0 when the codec does not answer.
uint8_t WssReadIrqStatus(Vqfm3cv& d, uint16_t base);
// False when ACAL was set already.
bool WssStartCalibration(Vqfm3cv& d, uint16_t base);
// True when an autocalibration was seen to start and to end.
bool WssWaitCalibration(Vqfm3cv& d, uint16_t base);

}  // namespace vqfm3cv
