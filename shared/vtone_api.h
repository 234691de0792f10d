// The software synthesizer's service interface as its one client, the hardware driver, calls it:
// service numbers and their registers, result codes, the handle that open and start answer, the
// Set_Param selectors and the render entry's register convention. Services take EAX, ECX and ESI
// (EBX for the render), answer in EAX, keep ESI, EDI and EBP; EDX and the carry carry nothing.
#pragma once
#include <cstdint>

namespace shared::vtone {

inline constexpr uint16_t kDeviceId = 0x39EA;
inline constexpr uint32_t kVersion = 0x00020005;  // major << 16 | minor

// Service indexes; the service number is kDeviceId << 16 | index.
//   Set_Param:         EAX selector (below), ECX value
//   Set_Rate:          EAX rate in Hz, for the next start
//   Set_Master_Volume: EAX volume dword (low word left, high word right)
//   Render:            EBX linear address of 16-bit stereo frames, ECX frames; as the render entry
//   Set_Polyphony:     EAX kPolyphonyKey, ECX voice count for the next start (8, 16, 24 or 32)
//   Short_Msg:         EAX status | data1 << 8 | data2 << 16
//   Long_Msg:          ESI linear address of MIDI bytes, ECX byte count
enum Service : uint16_t {
  kGetVersion = 0,
  kReserved1 = 1,
  kOpen = 2,
  kClose = 3,
  kSetParam = 4,
  kSetRate = 5,
  kSetMasterVolume = 6,
  kRender = 7,
  kReserved8 = 8,
  kReserved9 = 9,
  kReserved10 = 10,
  kStart = 11,
  kStop = 12,
  kSetPolyphony = 13,
  kReset = 14,
  kShortMsg = 15,
  kLongMsg = 16,
};
inline constexpr uint16_t kServiceCount = 17;

constexpr uint32_t ServiceNumber(Service s) { return (uint32_t(kDeviceId) << 16) | s; }

// Results (EAX).
inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kFailed = 1;      // no memory, bank error, illegal status, bad argument
inline constexpr uint32_t kWrongState = 3;  // no bank loaded, or the engine is not started
inline constexpr uint32_t kAlready = 4;     // bank already loaded, or engine already started
inline constexpr uint32_t kBusy = 65;       // stop refused while voices sound
// Open and start answer this on success; callers keep it as their handle and pass it in EDX.
inline constexpr uint32_t kHandle = 0x80000000u;
constexpr bool IsHandleResult(uint32_t result) { return result > 10; }

// Set_Param selectors.
inline constexpr uint32_t kParamInterpolation = 0;  // ECX 0 none, other linear
inline constexpr uint32_t kParamRenderEntry = 1;    // answers the render entry's code address
inline constexpr uint32_t kParamSend = 2;           // ECX send flags
inline constexpr uint32_t kSendReverb = 0x1;        // send-flags bit: add the reverb

inline constexpr uint32_t kPolyphonyKey = 1000;

// Render entry, a mixer fetch callback: EBX destination, ECX frames, EDX the caller's value; it
// writes ECX 16-bit stereo frames and answers kRenderMore, or kRenderIdle once the synthesizer
// has fallen silent (and while it is not open). The send page holds kMaxRenderFrames send values,
// so longer requests are rendered in passes of at most that many frames.
inline constexpr uint32_t kMaxRenderFrames = 1024;
inline constexpr uint32_t kRenderMore = 0;
inline constexpr uint32_t kRenderIdle = 1;

}  // namespace shared::vtone
