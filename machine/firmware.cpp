/*
 * Turns one ChipResources value into three matching things: register writes that configure the
 * chip, a configuration manager table, and a list of PnP BIOS nodes. MakePcByRoute combines them,
 * so that what the drivers are told agrees with where the chip answers. The chip must be
 * configured and the firmware part added before the machine boots, as the drivers look for the
 * chip then.
 */
#include "machine/firmware.h"

#include "hw/device.h"
#include "hw/first_gen_port.h"
#include "hw/isa_pnp_chip.h"
#include "machine/pc.h"
#include "machine/standard_pc.h"
#include "platform/platform.h"
#include "platform/port_bus.h"

namespace machine {

namespace {

namespace item = platform::pnp_item;

// The chip's configuration comes back after a power cycle as the firmware's start-up code sets it.
struct ChipSetup : hw::Device {
  // Neither pointer owns its target; ConfigureChip fills all three fields right after adding the
  // device.
  Pc* pc;
  hw::IsaPnpChip* chip;
  ChipResources r;
  // `keep` is false here because this runs while Pc::PowerCycle walks the device list; adding
  // another ChipSetup would change that list under the loop. Being added after the chip, it runs
  // once the chip has been reset.
  void PowerOnReset() override { ConfigureChip(*pc, *chip, r, false); }
};

// The index has to go out first: it selects the register that the data port then writes.
void WriteReg(platform::PortBus& bus, uint8_t index, uint8_t value) {
  bus.Out8(hw::pnp::kAddressPort, index);
  bus.Out8(hw::pnp::kWriteDataPort, value);
}

// Each range takes two consecutive registers, high byte first. Range 1 with base 0x530 puts 0x05
// at offset 2 and 0x30 at offset 3 from the first.
void WriteBase(platform::PortBus& bus, int range, uint16_t base) {
  WriteReg(bus, uint8_t(hw::pnp::kIoBaseHigh0 + 2 * range), uint8_t(base >> 8));
  WriteReg(bus, uint8_t(hw::pnp::kIoBaseHigh0 + 2 * range + 1), uint8_t(base));
}

// The position in this list is the range number ConfigureChip programs, so the order must not
// change. The control block comes last so that leaving it out moves no other range.
std::vector<uint16_t> AudioRanges(const ChipResources& r) {
  std::vector<uint16_t> io = {r.sb, r.wss, r.fm, r.mpu};
  if (r.control) io.push_back(r.control);
  return io;
}

}  // namespace

void ConfigureChip(Pc& pc, hw::IsaPnpChip& chip, const ChipResources& r, bool keep) {
  auto& bus = pc.plat().bus;
  // A chip still in configuration state would take the key's bytes as register numbers, so it is
  // sent back to wait for the key first.
  WriteReg(bus, hw::pnp::kConfigControl, hw::pnp::kWaitForKey);
  for (uint8_t byte : hw::pnp::kInitiationKey) bus.Out8(hw::pnp::kAddressPort, byte);
  WriteReg(bus, hw::pnp::kWake, hw::pnp::kCsn);
  // The registers that follow belong to the selected logical device, so the selection has to
  // precede them.
  WriteReg(bus, hw::pnp::kLogicalDevice, hw::pnp::kAudioDevice);
  const std::vector<uint16_t> io = AudioRanges(r);
  for (size_t i = 0; i < io.size(); ++i) WriteBase(bus, int(i), io[i]);
  WriteReg(bus, hw::pnp::kIrqSelect0, r.wss_irq);
  WriteReg(bus, hw::pnp::kIrqSelect1, r.second_irq);
  WriteReg(bus, hw::pnp::kDmaSelect0, r.playback_dma);
  WriteReg(bus, hw::pnp::kDmaSelect1, r.capture_dma);
  // Activated last, so the device never answers at half-written addresses.
  WriteReg(bus, hw::pnp::kActivate, 1);
  WriteReg(bus, hw::pnp::kLogicalDevice, hw::pnp::kGamePortDevice);
  WriteBase(bus, 0, r.gameport);
  WriteReg(bus, hw::pnp::kActivate, r.gameport ? 1 : 0);
  WriteReg(bus, hw::pnp::kConfigControl, hw::pnp::kWaitForKey);
  chip.ClearTraffic();
  if (keep) {
    auto& setup = pc.AddDevice<ChipSetup>();
    // The resources are copied, but the chip is held by pointer and must live as long as the
    // machine.
    setup.pc = &pc;
    setup.chip = &chip;
    setup.r = r;
  }
}

std::vector<platform::CmDevice> ChipCmDevices(const ChipResources& r, uint32_t bus_type) {
  std::vector<platform::CmDevice> devices;
  // A device of the system board first: the chip's are not the first the manager lists.
  devices.push_back({platform::kCmBusNone, platform::EisaId("PNP0C02"), {0x0080}, {}, {}});
  // Lines and channels are listed in the order of the chip's select registers: WSS line before the
  // second, playback before capture.
  devices.push_back(
      {bus_type, kChipAudioId, AudioRanges(r), {r.wss_irq, r.second_irq}, {r.playback_dma, r.capture_dma}});
  platform::CmDevice game{bus_type, kChipGamePort2Id, {}, {}, {}};
  if (r.gameport) game.io.push_back(r.gameport);
  devices.push_back(game);
  return devices;
}

// Every range of the chip is given with equal lowest and highest base, which pins it to the one
// address the chip was set to.
std::vector<platform::PnpNode> ChipBiosNodes(const ChipResources& r) {
  std::vector<platform::PnpNode> nodes;
  nodes.push_back({platform::EisaId("PNP0000"), {0x08, 0x00, 0x01}, 0x0180,
                   item::Join({item::FixedIo(0x0020, 2), item::FixedIo(0x00A0, 2), item::Irq(1u << 2), item::End()}),
                   std::nullopt});
  nodes.push_back({platform::EisaId("PNP0C01"), {0x05, 0x00, 0x00}, 0x0180,
                   item::Join({item::AnsiName("System board"), item::Memory24(0x0000, 0x0000), item::End()}),
                   std::nullopt});
  // The audio device: the ranges as ranges (the control block's as a fixed one), then its lines
  // and channels.
  std::vector<uint8_t> audio = item::Join({item::IoPort(r.sb, r.sb, 0x20, 16), item::IoPort(r.wss, r.wss, 0x08, 8),
                                           item::IoPort(r.fm, r.fm, 0x08, 4), item::IoPort(r.mpu, r.mpu, 0x10, 2)});
  if (r.control) audio = item::Join({audio, item::FixedIo(r.control, 2)});
  audio = item::Join({audio, item::Irq(uint16_t(1u << r.wss_irq)), item::Irq(uint16_t(1u << r.second_irq)),
                      item::Dma(uint8_t(1u << r.playback_dma), 0x08), item::Dma(uint8_t(1u << r.capture_dma), 0x08),
                      item::End()});
  nodes.push_back({kChipAudioId, {0x04, 0x01, 0x00}, 0x0180, audio, std::nullopt});
  std::vector<uint8_t> game = r.gameport ? item::Join({item::IoPort(r.gameport, r.gameport, 1, 1), item::End()})
                                         : item::End();
  // The gameport's node is listed even when disabled, then holding nothing but the end item.
  nodes.push_back({kChipGamePort2Id, {0x09, 0x04, 0x00}, 0x0180, game, std::nullopt});
  return nodes;
}

// The returned reference points into a device the machine owns, so it is good only while `pc`
// lives.
platform::ConfigManager& AddConfigManager(Pc& pc, std::vector<platform::CmDevice> devices) {
  return pc.AddDevice<Firmware<platform::ConfigManager>>(pc.plat(), std::move(devices)).part;
}

platform::PnpBios& AddPnpBios(Pc& pc, std::vector<platform::PnpNode> nodes, uint16_t structure_offset) {
  return pc.AddDevice<Firmware<platform::PnpBios>>(pc.plat(), std::move(nodes), structure_offset).part;
}

// Compares with BootRouteName, so the spelling is kept in one place. The match is exact, and a new
// route must be added to this list as well as to the switch.
std::optional<BootRoute> ParseBootRoute(std::string_view name) {
  for (BootRoute r : {BootRoute::kConfigManager, BootRoute::kPnpBios, BootRoute::kIsaPnp, BootRoute::kFirstGen}) {
    if (name == BootRouteName(r)) return r;
  }
  return std::nullopt;
}

const char* BootRouteName(BootRoute route) {
  switch (route) {
    case BootRoute::kConfigManager:
      return "cm";
    case BootRoute::kPnpBios:
      return "pnpbios";
    case BootRoute::kIsaPnp:
      return "isapnp";
    case BootRoute::kFirstGen:
      return "firstgen";
  }
  return "";
}

// Only the two firmware routes use `r`. On the ISA PnP route the chip is left unconfigured for the
// driver to find, and the first-generation route installs a different chip.
std::unique_ptr<Pc> MakePcByRoute(const std::string& system_ini, BootRoute route, const ChipResources& r) {
  auto pc = std::make_unique<Pc>(system_ini);
  if (route == BootRoute::kFirstGen) {
    PcControllers controllers = AddPcControllers(*pc);
    AddFirstGenChip(*pc, nullptr, nullptr, &controllers);
  } else {
    ConfigModeChip chip = AddConfigModeChip(*pc);
    if (route == BootRoute::kConfigManager) {
      ConfigureChip(*pc, *chip.pnp, r);
      AddConfigManager(*pc, ChipCmDevices(r));
    } else if (route == BootRoute::kPnpBios) {
      ConfigureChip(*pc, *chip.pnp, r);
      AddPnpBios(*pc, ChipBiosNodes(r));
    }
  }
  AddDrivers(*pc);
  return pc;
}

}  // namespace machine
