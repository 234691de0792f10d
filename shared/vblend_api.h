// The software mixer's service interface as its one client, the hardware driver, calls it:
// service numbers, channel handles, volume and peak dwords, the fetch-callback register
// convention and the result codes. Services take registers and answer in EAX; the carry means nothing.
#pragma once
#include <cstdint>

namespace shared::vblend {

inline constexpr uint16_t kDeviceId = 0x39EC;
inline constexpr uint32_t kVersion = 0x00010003;  // major << 16 | minor

// Service indexes; the service number is kDeviceId << 16 | index.
//   Open:       EAX rate, EBX SampleFormat, ECX fetch callback, EDX user value, EDI output DMA channel
//   Close, Run, Pause, Get_Peak: EDX handle
//   Set_Volume: EDX handle, EAX volume dword
//   Render:     EBX linear address of the output block, ECX frames (at most kMaxRenderFrames)
//   Set_Format: EDI handle, EAX rate, EBX SampleFormat, ECX fetch callback, EDX user value
enum Service : uint16_t {
  kGetVersion = 0,
  kReserved1 = 1,
  kOpen = 2,
  kClose = 3,
  kSetVolume = 4,
  kRun = 5,
  kPause = 6,
  kRender = 7,
  kSetFormat = 8,
  kGetPeak = 9,
};
inline constexpr uint16_t kServiceCount = 10;

constexpr uint32_t ServiceNumber(Service s) { return (uint32_t(kDeviceId) << 16) | s; }

// Channel handles: 0 the output channel, -1..-3 the inputs (as 32-bit values).
inline constexpr uint32_t kOutputHandle = 0;
inline constexpr uint32_t kInputCount = 3;
constexpr uint32_t InputHandle(uint32_t input) { return 0u - input; }  // input 1..3

// Results of every service but Get_Version and Get_Peak.
inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kFailed = 1;
// Render: 0 something mixed (or a render already in progress), 1 nothing mixed, silence written.
inline constexpr uint32_t kRenderMixed = 0;
inline constexpr uint32_t kRenderSilent = 1;

inline constexpr uint32_t kMinRate = 5000;
inline constexpr uint32_t kMaxRate = 50000;
inline constexpr uint32_t kMaxRenderFrames = 1024;
// An output DMA channel number of 4 or above (a 16-bit channel) spreads every data byte over
// the low byte of its own 16-bit word.
inline constexpr uint32_t kFirstWordDmaChannel = 4;

// Volume dword: low word left gain, high word right gain, each gain = word / 65536.
// A newly opened channel is at unity, 0x10000, one above the largest settable word.
inline constexpr uint32_t kUnityGain = 0x10000;
constexpr uint32_t VolumeDword(uint16_t left, uint16_t right) { return uint32_t(right) << 16 | left; }

// Peak dword: high word right, low word left, each signed and within -0x7FFF..+0x7FFF.
inline constexpr int32_t kPeakLimit = 0x7FFF;
constexpr int16_t PeakLeft(uint32_t peak) { return int16_t(uint16_t(peak)); }
constexpr int16_t PeakRight(uint32_t peak) { return int16_t(uint16_t(peak >> 16)); }

// Fetch callback, called once per render for each running input, slot order 1, 2, 3:
//   in:  EAX its own address, EBX linear destination, ECX frames wanted (in the input's
//        format), EDX the user value given at open
//   out: EAX kFetchKeepRunning, or anything else to pause the input after this render
// It must write exactly ECX frames (silence when it has nothing) and may change any register.
inline constexpr uint32_t kFetchKeepRunning = 0;

}  // namespace shared::vblend
