// The ISA plug-and-play register protocol of the configuration-mode chip: its own initiation
// key, the probe at its fixed card select number and the programming of its two logical
// devices. Start-up code; no other code touches the plug-and-play ports.
#pragma once
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;

void PnpWriteReg(Vqfm3cv& d, uint8_t index, uint8_t value);
uint8_t PnpReadReg(Vqfm3cv& d, uint8_t index);
void PnpSendKey(Vqfm3cv& d);
// true when the chip answers at its card select number; every card is left waiting for the key.
bool ProbeConfigModeChip(Vqfm3cv& d);
// Programs and activates the chip from HardwareConfig as it stands.
void ProgramConfigModeChip(Vqfm3cv& d);

}  // namespace vqfm3cv
