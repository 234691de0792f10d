// The configuration-manager path, the ConfigBuffer that carries a device's resources on both
// plug-and-play paths, the parser that turns it into HardwareConfig values and the device-id
// sequence both paths run.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/pnp_bios.h"

namespace vqfm3cv {

class Vqfm3cv;

// The chip's plug-and-play device ids.
inline constexpr uint32_t kIdFirstGenPort = platform::EisaId("TVQ0001");
inline constexpr uint32_t kIdGamePort = platform::EisaId("TVQ0006");
inline constexpr uint32_t kIdFirstGenAudio = platform::EisaId("TVQ0007");
inline constexpr uint32_t kIdGamePort2 = platform::EisaId("TVQ0022");
inline constexpr uint32_t kIdAudio = platform::EisaId("TVQ0021");

// ConfigBuffer: the layout of the configuration manager's device configuration record.
namespace config_buffer {
inline constexpr uint32_t kBytes = 240;
inline constexpr uint32_t kBusType = 0x00;
inline constexpr uint32_t kDeviceId = 0x0C;
inline constexpr uint32_t kIoCount = 0x74;
inline constexpr uint32_t kIoBase = 0x76;  // 16-bit each
inline constexpr uint32_t kIoPlaces = 20;
inline constexpr uint32_t kIrqCount = 0xC6;
inline constexpr uint32_t kIrqList = 0xC8;
inline constexpr uint32_t kIrqPlaces = 7;
inline constexpr uint32_t kDmaCount = 0xD6;
inline constexpr uint32_t kDmaList = 0xD8;
inline constexpr uint32_t kDmaPlaces = 7;
inline constexpr uint32_t kDmaAttrib = 0xDF;  // 16-bit each
}  // namespace config_buffer

// The start-up block that holds ConfigBuffer and the PnP BIOS path's areas; false when it
// cannot be had. Freed again by ReleaseStartupData at the end of discovery.
bool StartupData(Vqfm3cv& d);
void ReleaseStartupData(Vqfm3cv& d);

bool CmFindDevice(Vqfm3cv& d, uint32_t id);
uint32_t ConfigBusType(Vqfm3cv& d);

bool ParseConfigBuffer(Vqfm3cv& d);
bool ParsePorts(Vqfm3cv& d);
bool ParseIrqs(Vqfm3cv& d);
bool ParseDmas(Vqfm3cv& d);
bool ClassifyPort(Vqfm3cv& d, uint32_t base);
bool CheckDmaPair(uint32_t playback, uint32_t capture);

// The device-id sequence of both plug-and-play paths; `find` leaves a found device's resources
// in ConfigBuffer.
bool RunDeviceIdSequence(Vqfm3cv& d, const std::function<bool(uint32_t id)>& find);

}  // namespace vqfm3cv
