// Configuration discovery, the profile settings and the first-generation control port: how the
// driver finds out where the chip's functions sit, and how a first-generation chip is programmed.
#pragma once
#include <cstdint>

namespace platform {
struct Regs;
}  // namespace platform

namespace vqfm3cv {

class Vqfm3cv;
struct DeviceInstance;

// [TAVREN] into OptionFlags; the first step of Device_Init.
void ReadOptionKeys(Vqfm3cv& d);
// Fills HardwareConfig and ResourcesFromPnp; false is the failure Device_Init reports.
bool DiscoverHardware(Vqfm3cv& d);
// Whether the resources discovery found came from plug and play.
uint8_t DiscoveredFromPnp(Vqfm3cv& d);

// The discovery paths that come before the legacy probe.
bool CmPresent(Vqfm3cv& d);
bool DiscoverByConfigManager(Vqfm3cv& d);
bool PnpBiosFind(Vqfm3cv& d);
bool DiscoverByPnpBios(Vqfm3cv& d);

// The [FDMA] switches of the Type-F DMA routing (0 when missing).
uint32_t ReadPlaybackDisabled(Vqfm3cv& d);
uint32_t ReadCaptureDisabled(Vqfm3cv& d);

// The first-generation control port.
uint8_t Ctl1Read(Vqfm3cv& d, uint16_t port, uint8_t index);
void Ctl1Write(Vqfm3cv& d, uint16_t port, uint8_t index, uint8_t value);
bool Ctl1Probe(Vqfm3cv& d, uint16_t port);  // true: the registers answer
// A function of this instance is switched through the first-generation port, not the control registers.
bool UsesFirstGenPort(Vqfm3cv& d, const DeviceInstance& inst);
void Ctl1Defaults(Vqfm3cv& d, uint16_t port);
bool Ctl1InstallTraps(Vqfm3cv& d, uint16_t port);
void Ctl1RemoveTraps(Vqfm3cv& d);
void Ctl1ProgramFunction(Vqfm3cv& d, uint32_t kind, uint32_t instance_key);
void Ctl1ReleaseFunction(Vqfm3cv& d, uint32_t kind, uint32_t instance_key);
void Ctl1Save(Vqfm3cv& d, uint32_t instance);
void Ctl1Restore(Vqfm3cv& d, uint32_t instance);
// Trap handler for both ports: no virtual machine reaches the first-generation registers.
void Ctl1PortTrap(Vqfm3cv& d, platform::Regs& regs);

// Function kinds of Ctl1ProgramFunction and Ctl1ReleaseFunction.
inline constexpr uint32_t kFunctionFm = 1;
inline constexpr uint32_t kFunctionSb = 2;
inline constexpr uint32_t kFunctionCodec = 3;
inline constexpr uint32_t kFunctionMpu = 4;

// Registers the discovery's trap handler(s) in the code table and builds its trap table; called
// once from the driver's constructor.
void RegisterDiscoveryCode(Vqfm3cv& d);

}  // namespace vqfm3cv
