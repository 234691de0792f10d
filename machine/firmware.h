// The PC's firmware as far as the chip is concerned: the configuration manager's device table
// and the PnP BIOS's device nodes that describe the chip, and the configuration the firmware
// leaves the chip in before the drivers load. With either, the hardware driver finds the chip's
// resources there; with neither it probes the chip itself.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hw/device.h"
#include "platform/config_manager.h"
#include "platform/pnp_bios.h"

namespace hw {
class IsaPnpChip;
}  // namespace hw

namespace machine {

class Pc;

// The chip's product ids.
inline constexpr uint32_t kChipFirstGenPortId = platform::EisaId("TVQ0001");
inline constexpr uint32_t kChipGamePortId = platform::EisaId("TVQ0006");
inline constexpr uint32_t kChipFirstGenAudioId = platform::EisaId("TVQ0007");
inline constexpr uint32_t kChipGamePort2Id = platform::EisaId("TVQ0022");
inline constexpr uint32_t kChipAudioId = platform::EisaId("TVQ0021");

// What the firmware gives the configuration-mode chip; by default what the driver's own probe
// and the [QFM3CV.DRV] defaults would give it.
struct ChipResources {
  uint16_t sb = 0x220, wss = 0x530, fm = 0x388, mpu = 0x330;
  uint16_t control = 0x370;  // 0: the audio device reports four ranges
  uint8_t wss_irq = 10;
  uint8_t second_irq = 5;  // the Sound Blaster's and the MPU-401's
  uint8_t playback_dma = 0, capture_dma = 1;
  uint16_t gameport = 0x201;  // 0: the gameport is disabled and reports no range
};

// Programs and activates the chip's logical devices through the plug-and-play ports, as the
// firmware does at power-on, so that its functions answer where `r` puts them; again after
// each power cycle when `keep` is set.
void ConfigureChip(Pc& pc, hw::IsaPnpChip& chip, const ChipResources& r, bool keep = true);

// The chip's devices in the configuration manager's table: the audio device and the gameport
// after a device of the system board.
std::vector<platform::CmDevice> ChipCmDevices(const ChipResources& r, uint32_t bus_type = platform::kCmBusIsaPnp);
// The same as PnP BIOS nodes after two of the system board, each item as the BIOS reports it.
std::vector<platform::PnpNode> ChipBiosNodes(const ChipResources& r);

// A firmware part held by the machine with its devices. It is read-only memory on the board: a
// power cycle leaves it as it is.
template <class T>
struct Firmware : hw::Device {
  template <class... Args>
  explicit Firmware(Args&&... args) : part(std::forward<Args>(args)...) {}
  void PowerOnReset() override {}
  T part;
};

// The firmware parts, owned by the machine.
platform::ConfigManager& AddConfigManager(Pc& pc, std::vector<platform::CmDevice> devices);
platform::PnpBios& AddPnpBios(Pc& pc, std::vector<platform::PnpNode> nodes, uint16_t structure_offset = 0x1000);

// The routes by which the standard PC's chip can be found.
enum class BootRoute {
  kConfigManager,  // the configuration manager knows the chip (ISA plug-and-play bus)
  kPnpBios,        // the PnP BIOS knows it
  kIsaPnp,         // neither: the driver wakes the configuration-mode chip itself
  kFirstGen,       // neither, and the chip is a first-generation one behind its port
};
std::optional<BootRoute> ParseBootRoute(std::string_view name);  // "cm", "pnpbios", "isapnp", "firstgen"
const char* BootRouteName(BootRoute route);

// The standard PC (controllers, chip, drivers) with the firmware of `route`, not booted; the
// firmware routes give the chip `r`.
std::unique_ptr<Pc> MakePcByRoute(const std::string& system_ini, BootRoute route, const ChipResources& r = {});

}  // namespace machine
