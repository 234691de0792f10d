// The hardware driver's ring-3 API as its callers use it: the function numbers (client DX),
// the result codes in AX, the resource bits, and the platform's wave header as the wave stream
// reads and writes it. The driver and every caller take these from here.
#pragma once
#include <cstddef>
#include <cstdint>

namespace shared::qfm3cv {

inline constexpr uint16_t kDeviceId = 0x3731;

enum Function : uint16_t {
  kGetVersion = 0,
  kCopyInstance = 1,
  kAcquire = 2,
  kRelease = 3,
  kGetEvents = 4,
  kClearEvents = 5,
  kMidiInRead = 6,
  kMidiInFlush = 7,
  kIrqRoutingOff = 8,
  kIrqRoutingRestore = 9,
  kWriteDmaBuffer = 10,
  kReadDmaBuffer = 11,
  kGetDmaPosition = 12,
  kGetVmCount = 13,
  kSetFlag = 14,
  kClearFlag = 15,
  kNop = 16,
  kGetFlag = 17,
  kStreamOpen = 18,
  kStreamStart = 19,
  kStreamStop = 20,
  kStreamAddBuffer = 21,
  kStreamPause = 22,
  kStreamResume = 23,
  kStreamReset = 24,
  kStreamBreakLoop = 25,
  kStreamGetPosition = 26,
  kStreamSetVolume = 27,
  kStreamClose = 28,
  kSynthOpen = 29,
  kSynthGet = 30,
  kSynthSetRate = 31,
  kSynthSetVoices = 32,
  kSynthSetEffect = 33,
  kSynthStart = 34,
  kSynthStop = 35,
  kSynthReset = 36,
  kSynthShortMsg = 37,
  kSynthLongMsg = 38,
  kSynthSetVolume = 39,
  kSynthClose = 40,
  kSynthSetMpuOutMode = 41,
  kGetTicks = 42,
  kDecTicks = 43,
  kDirectCodecBegin = 44,
  kDirectCodecEnd = 45,
  kStreamPeak = 46,
  kSynthPeak = 47,
  kZvOn = 48,
  kZvOff = 49,
  kSetPowerMode = 50,
  kWriteCtlReg = 51,
  kBoardSwitch = 52,
  kGetPowerState = 53,
  kNotify = 54,
  kSetUserValue = 55,
  kMicBoost = 56,
  kMixerVersion = 57,
  kSynthVersion = 58,
  kSetReg2Bits45 = 59,
  kSynthRunning = 60,
  kGetOptions = 61,
  kSetRing3Callback = 62,
  kStorePowerMode = 63,
};
inline constexpr uint16_t kFunctionCount = 64;

// Results in AX. Functions 1, 10 and 11 answer 1 for success and 0 for failure; 6 and 12
// answer kNone when there is nothing.
inline constexpr uint16_t kOk = 0;
inline constexpr uint16_t kFailure = 1;
inline constexpr uint16_t kRefused = 2;
inline constexpr uint16_t kSynthBusy = 4;
inline constexpr uint16_t kBufferCurrent = 0x21;  // a stop refused while a queued buffer is current
inline constexpr uint16_t kAcquiredNew = 0x8000;  // acquired; the previous owner was not the caller
inline constexpr uint16_t kNone = 0xFFFF;

// Resources (ResourceMask): acquire and release act on the lowest set bit.
inline constexpr uint32_t kResWaveOut = 0x01;
inline constexpr uint32_t kResWaveIn = 0x02;
inline constexpr uint32_t kResFm = 0x04;
inline constexpr uint32_t kResMidiOut = 0x08;
inline constexpr uint32_t kResMidiIn = 0x10;
inline constexpr uint32_t kResSb = 0x20;
inline constexpr uint32_t kResSbAlt = 0x40;
inline constexpr uint32_t kResControl = 0x80;

// The platform's WAVEHDR: 32 bytes, of which the stream reads the first 24.
#pragma pack(push, 1)
struct WaveHeader {
  uint32_t data;  // the header's own data pointer; the stream takes the data address apart
  uint32_t buffer_length;
  uint32_t bytes_recorded;
  uint32_t user;
  uint32_t flags;
  uint32_t loops;
  uint32_t next;
  uint32_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(WaveHeader) == 32);
inline constexpr uint32_t kWaveHdrBytes = 24;  // what the stream reads of it
inline constexpr uint32_t kWaveHdrLength = 4;
inline constexpr uint32_t kWaveHdrFlags = 16;
inline constexpr uint32_t kWaveHdrLoops = 20;
static_assert(offsetof(WaveHeader, buffer_length) == kWaveHdrLength);
static_assert(offsetof(WaveHeader, flags) == kWaveHdrFlags);
static_assert(offsetof(WaveHeader, loops) == kWaveHdrLoops);
inline constexpr uint32_t kWhdrDone = 0x01;
inline constexpr uint32_t kWhdrPrepared = 0x02;
inline constexpr uint32_t kWhdrBeginLoop = 0x04;
inline constexpr uint32_t kWhdrEndLoop = 0x08;
inline constexpr uint32_t kWhdrInQueue = 0x10;

// API 35 passes the synthesizer's answer on while its voices still sound after the stop.
inline constexpr uint16_t kVoicesSounding = 65;

// The option bits of API 61 (DX:AX): each set when its [TAVREN] option holds exactly that value.
namespace option {
inline constexpr uint32_t kZvDisabled = 1u << 0;        // ZVPort=1 (or no control registers)
inline constexpr uint32_t kZvEnabled = 1u << 1;         // ZVPort=0, or switched on at bring-up
inline constexpr uint32_t kCplMpuBoth = 1u << 2;
inline constexpr uint32_t kForceCv2 = 1u << 3;
inline constexpr uint32_t kForceCv3A = 1u << 4;
inline constexpr uint32_t kOnlyFm = 1u << 5;
inline constexpr uint32_t kPotsVideo = 1u << 6;
inline constexpr uint32_t kHookService = 1u << 7;
inline constexpr uint32_t kEnable3DBox = 1u << 8;
inline constexpr uint32_t kDelFm = 1u << 9;
inline constexpr uint32_t kDelMpu = 1u << 10;
inline constexpr uint32_t kDelTonegen = 1u << 11;
inline constexpr uint32_t kEnableSrs = 1u << 12;
inline constexpr uint32_t kMic20db = 1u << 13;
inline constexpr uint32_t k3DWideLrDisable = 1u << 14;
inline constexpr uint32_t kVolumeToLinear1 = 1u << 15;
inline constexpr uint32_t kVolumeToLinear2 = 1u << 16;
inline constexpr uint32_t kMicLrMute1 = 1u << 17;
inline constexpr uint32_t kMicLrMute2 = 1u << 18;
}  // namespace option

// Offsets a ring-3 program reads in its copy of the device instance (API 1): the ports, lines
// and channels of the chip's functions (a line or channel of 0xFF is none) and its generation.
namespace instance {
inline constexpr uint16_t kInstanceKey = 0x006;  // 32-bit
inline constexpr uint16_t kWssBase = 0x00A;      // 16-bit; 0 when the codec is off
inline constexpr uint16_t kWssIrq = 0x00C;       // 8-bit
inline constexpr uint16_t kPlaybackDma = 0x00D;
inline constexpr uint16_t kCaptureDma = 0x00E;
inline constexpr uint16_t kFmBase = 0x01F;
inline constexpr uint16_t kMpuBase = 0x02A;
inline constexpr uint16_t kMpuIrq = 0x02C;
inline constexpr uint16_t kSbBase = 0x03D;
inline constexpr uint16_t kSbIrq = 0x03F;
inline constexpr uint16_t kSbDma = 0x040;
inline constexpr uint16_t kControlBase = 0x061;
inline constexpr uint16_t kChipGeneration = 0x0AC;
inline constexpr uint16_t kGamePortEnabled = 0x449;  // 8-bit, 0 or 1
inline constexpr uint16_t kSingleDma = 0x472;        // 8-bit: 1 when the codec and Sound Blaster share a channel
inline constexpr uint16_t kCopyBytes = 0x473;        // enough for every field above
}  // namespace instance

}  // namespace shared::qfm3cv
