// The configuration the driver runs with: where discovery found the chip's functions and what
// the [TAVREN] options say. Discovery fills both; the rest of the driver reads them.
#pragma once
#include <cstdint>

namespace vqfm3cv {

// ConfigRoute: how the chip is configured.
inline constexpr uint8_t kRouteFirstGen = 0;    // the first-generation port at 0xF86
inline constexpr uint8_t kRouteConfigMode = 1;  // the configuration-mode chip at CSN 0x81
inline constexpr uint8_t kRouteFromPnp = 2;     // resources from plug-and-play, no port programming

struct HardwareConfig {
  uint8_t WssEnabled = 0;
  uint8_t SbEnabled = 0;
  uint8_t FmEnabled = 0;
  uint8_t MpuEnabled = 0;
  uint8_t ConfigRoute = 2;
  uint8_t GamePortEnabled = 0;
  uint32_t FirstGenPort = 0;
  // These five stand in this order: the configuration-mode programming writes them so.
  uint32_t SbBase = 0;
  uint32_t WssBase = 0;
  uint32_t FmBase = 0;
  uint32_t MpuBase = 0;
  uint32_t ControlBase = 0;
  // Lines and channels: only the low byte counts, 0xFF is none. 0 at load, -1 once discovery runs.
  uint32_t WssIrq = 0;
  uint32_t SbIrq = 0;
  uint32_t MpuIrq = 0;
  uint32_t PlaybackDma = 0;
  uint32_t CaptureDma = 0;
  uint32_t SbDma = 0;
  uint32_t Ctl6Value = 0x61;
  uint32_t InstanceKey = 0;
  bool operator==(const HardwareConfig&) const = default;
};

struct OptionFlags {
  uint8_t ZvDisabled = 0;
  uint8_t ZvEnabled = 0;
  uint8_t ZvAuto = 0;
  uint8_t CPLMPUBoth = 0;
  uint8_t ForceCV2 = 0;
  uint8_t ForceCV3A = 0;
  uint8_t OnlyFM = 0;
  uint8_t POTSVideo = 0;
  uint8_t HookService = 0;
  uint8_t Enable3DBox = 0;
  uint8_t Level1Partial = 0;
  uint8_t PartialInForce = 0;
  uint32_t PowerMuteTime = 150;
  uint8_t DelFM = 0;
  uint8_t DelMPU = 0;
  uint8_t DelTonegen = 0;
  uint8_t EnableSRS = 0;
  uint8_t MIC20db = 0;
  uint8_t Wide3DLRDisable = 0;  // the 3DWideLRDisable key
  uint8_t VolumeToLinear = 0;
  uint8_t MicLRMute = 0;
  uint8_t EnableWXJSerialPM = 0;
  bool operator==(const OptionFlags&) const = default;
};

}  // namespace vqfm3cv
