// The system control messages the platform sends to each driver's control procedure (EAX).
#pragma once
#include <cstdint>

namespace platform::msg {

inline constexpr uint32_t kSysCriticalInit = 0x00;
inline constexpr uint32_t kDeviceInit = 0x01;
inline constexpr uint32_t kInitComplete = 0x02;
inline constexpr uint32_t kSysVmInit = 0x03;
inline constexpr uint32_t kSysVmTerminate = 0x04;
inline constexpr uint32_t kSystemExit = 0x05;
inline constexpr uint32_t kSysCriticalExit = 0x06;
inline constexpr uint32_t kCreateVm = 0x07;
inline constexpr uint32_t kVmCriticalInit = 0x08;
inline constexpr uint32_t kVmInit = 0x09;
inline constexpr uint32_t kVmTerminate = 0x0A;
inline constexpr uint32_t kVmNotExecuteable = 0x0B;
inline constexpr uint32_t kDestroyVm = 0x0C;
inline constexpr uint32_t kPowerEvent = 0x1A;

}  // namespace platform::msg
