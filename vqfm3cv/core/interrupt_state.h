// State of the shared hardware-interrupt dispatcher: the storm stamp, the refill busy bit and
// the code addresses of the procedures that every function's interrupt descriptor names.
#pragma once
#include <cstdint>

namespace vqfm3cv {

inline constexpr uint32_t kCodecRefillBusy = 0x2;  // CodecIrqBusy

// EventBits
inline constexpr uint8_t kEventPlayback = 0x01;
inline constexpr uint8_t kEventTimer = 0x02;
inline constexpr uint8_t kEventMidiIn = 0x08;
inline constexpr uint8_t kEventSb = 0x10;
inline constexpr uint8_t kEventCapture = 0x20;
inline constexpr uint8_t kEventCtlStatus = 0x80;

struct InterruptState {
  uint32_t StormStamp = 0;  // ms; 0 = no storm
  uint32_t CodecIrqBusy = 0;
  // Code addresses for VpicdIrqDescriptor: hw_int_proc, eoi_proc, mask_change_proc.
  uint32_t HwIntProc = 0;
  uint32_t VirtEoiProc = 0;
  uint32_t MaskChangeProc = 0;
};

}  // namespace vqfm3cv
