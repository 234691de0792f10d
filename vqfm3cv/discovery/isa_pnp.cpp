// The configuration-mode chip through the ISA plug-and-play ports. Both routines start and end
// with every card waiting for the key, so the chip is in its configuration state only between
// its wake and the final return; no delays are needed between the accesses.
#include "vqfm3cv/discovery/isa_pnp.h"

#include "shared/chip_protocol.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/discovery/discovery_state.h"

namespace vqfm3cv {

namespace reg = chip::pnp_reg;

void PnpWriteReg(Vqfm3cv& d, uint8_t index, uint8_t value) {
  d.Out8(chip::kPnpAddressPort, index);
  d.Out8(chip::kPnpWriteDataPort, value);
}

uint8_t PnpReadReg(Vqfm3cv& d, uint8_t index) {
  d.Out8(chip::kPnpAddressPort, index);
  return d.In8(chip::kPnpReadDataPort);
}

void PnpSendKey(Vqfm3cv& d) {
  for (uint8_t byte : chip::kPnpInitiationKey) d.Out8(chip::kPnpAddressPort, byte);
}

bool ProbeConfigModeChip(Vqfm3cv& d) {
  PnpWriteReg(d, reg::kConfigControl, chip::kPnpWaitForKey);
  PnpSendKey(d);
  PnpWriteReg(d, reg::kSetReadDataPort, chip::kPnpReadDataPortCode);
  PnpWriteReg(d, reg::kWake, chip::kConfigModeCsn);
  const uint8_t csn = PnpReadReg(d, reg::kCardSelectNumber);  // a floating bus reads 0xFF
  PnpWriteReg(d, reg::kConfigControl, chip::kPnpWaitForKey);
  return csn == chip::kConfigModeCsn;
}

void ProgramConfigModeChip(Vqfm3cv& d) {
  const HardwareConfig& c = d.config();
  PnpWriteReg(d, reg::kConfigControl, chip::kPnpWaitForKey);
  PnpSendKey(d);
  PnpWriteReg(d, reg::kWake, chip::kConfigModeCsn);
  for (uint8_t device : {chip::kPnpAudioDevice, chip::kPnpGamePortDevice}) {
    PnpWriteReg(d, reg::kLogicalDevice, device);
    PnpWriteReg(d, reg::kActivate, 0);
  }

  PnpWriteReg(d, reg::kLogicalDevice, chip::kPnpAudioDevice);
  // The five bases stand in HardwareConfig in the order of the device's five I/O ranges.
  const uint32_t bases[] = {c.SbBase, c.WssBase, c.FmBase, c.MpuBase, c.ControlBase};
  uint8_t index = reg::kIoBaseHigh0;
  for (uint32_t base : bases) {
    PnpWriteReg(d, index++, uint8_t(base >> 8));
    PnpWriteReg(d, index++, uint8_t(base));
  }
  // Low bytes as they stand: 0xFF for a function that has none. The MPU-401 line and the Sound
  // Blaster channel have no select register.
  PnpWriteReg(d, reg::kIrqSelect0, uint8_t(c.WssIrq));
  PnpWriteReg(d, reg::kIrqSelect1, uint8_t(c.SbIrq));
  PnpWriteReg(d, reg::kDmaSelect0, uint8_t(c.PlaybackDma));
  PnpWriteReg(d, reg::kDmaSelect1, uint8_t(c.CaptureDma));
  PnpWriteReg(d, reg::kLogicalDevice, chip::kPnpAudioDevice);
  PnpWriteReg(d, reg::kActivate, 1);

  if (c.GamePortEnabled) {
    PnpWriteReg(d, reg::kLogicalDevice, chip::kPnpGamePortDevice);
    PnpWriteReg(d, reg::kIoBaseHigh0, uint8_t(chip::kGamePortBase >> 8));
    PnpWriteReg(d, reg::kIoBaseHigh0 + 1, uint8_t(chip::kGamePortBase));
    PnpWriteReg(d, reg::kLogicalDevice, chip::kPnpGamePortDevice);
    PnpWriteReg(d, reg::kActivate, 1);
  }
  PnpWriteReg(d, reg::kConfigControl, chip::kPnpWaitForKey);
}

}  // namespace vqfm3cv
