// Configuration discovery, the profile settings and the first-generation control port: how the
// driver finds out where the chip's functions sit, and how a first-generation chip is programmed.
#pragma once
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;

// [TAVREN] into OptionFlags; the first step of Device_Init.
void ReadOptionKeys(Vqfm3cv& d);
// Fills HardwareConfig and ResourcesFromPnp; false is the failure Device_Init reports.
bool DiscoverHardware(Vqfm3cv& d);

// The first-generation control port.
uint8_t Ctl1Read(Vqfm3cv& d, uint16_t port, uint8_t index);
void Ctl1Write(Vqfm3cv& d, uint16_t port, uint8_t index, uint8_t value);
bool Ctl1Probe(Vqfm3cv& d, uint16_t port);  // true: the registers answer
void Ctl1Defaults(Vqfm3cv& d, uint16_t port);
bool Ctl1InstallTraps(Vqfm3cv& d, uint16_t port);
void Ctl1RemoveTraps(Vqfm3cv& d);
void Ctl1ProgramFunction(Vqfm3cv& d, uint32_t kind, uint32_t instance_key);
void Ctl1ReleaseFunction(Vqfm3cv& d, uint32_t kind, uint32_t instance_key);
void Ctl1Save(Vqfm3cv& d, uint32_t instance);
void Ctl1Restore(Vqfm3cv& d, uint32_t instance);

// Registers the discovery's trap handler(s) in the code table and builds its trap table; called
// once from the driver's constructor.
void RegisterDiscoveryCode(Vqfm3cv& d);

}  // namespace vqfm3cv
