// Port bases that the firmware reports for the chip, on the whole machine by both plug-and-play
// routes: a base on the PC's own ports, one that runs past 0xFFFF or one on another function's
// ports is refused as a SYSTEM.INI base is. The machine boots, the PC's DMA controller is never
// written, the function that base would serve is off, and the tools are told why.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hw/dma8237.h"
#include "machine/firmware.h"
#include "machine/standard_pc.h"
#include "platform/config_manager.h"
#include "platform/platform.h"
#include "platform/pnp_bios.h"
#include "platform/port_bus.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/discovery/discovery_state.h"

namespace {

namespace item = platform::pnp_item;
using vqfm3cv::BaseRefusal;
using Function = vqfm3cv::RefusedFunction;

// Every write to the ports it is attached at: the first DMA controller's channel registers
// (the driver's own mask and clear writes at its other ports are its business) and the page
// registers.
struct DmaPortWrites : platform::PortDevice {
  std::vector<uint16_t> ports;
  uint16_t base = 0;
  uint8_t Read(uint16_t) override { return 0xFF; }
  void Write(uint16_t offset, uint8_t) override { ports.push_back(uint16_t(base + offset)); }
  bool ClaimsRead(uint16_t) override { return false; }
};

struct HostileTable {
  const char* name;
  uint16_t first_gen_port;  // TVQ0001's range; 0: no such device
  machine::ChipResources reported;
  Function refused;  // the function the refusal names
  uint32_t base;
  BaseRefusal why;
  uint32_t first_gen_after, control_after, sb_after;
};

machine::ChipResources WithControl(uint16_t control) {
  machine::ChipResources r;
  r.control = control;
  return r;
}
machine::ChipResources WithSb(uint16_t sb) {
  machine::ChipResources r;
  r.sb = sb;
  return r;
}

const HostileTable kTables[] = {
    {"FirstGenPortWrapsToTheDmaController", 0xFFFF, {}, Function::kFirstGenPort, 0xFFFF, BaseRefusal::kWraps, 0, 0x370, 0x220},
    {"FirstGenPortOnTheFloppyChannel", 0x0004, {}, Function::kFirstGenPort, 0x0004, BaseRefusal::kPcPorts, 0, 0x370, 0x220},
    // The first-generation port is placed first: the Sound Blaster range that meets it is refused.
    {"SoundBlasterOnTheFirstGenPort", 0x0228, {}, Function::kSoundBlaster, 0x0220, BaseRefusal::kFunction, 0x0228, 0x370, 0},
    {"ControlBlockOnTheFloppyChannel", 0, WithControl(0x0004), Function::kControl, 0x0004, BaseRefusal::kPcPorts, 0, 0, 0x220},
    {"ControlBlockPastTheLastPort", 0, WithControl(0xFFFF), Function::kControl, 0xFFFF, BaseRefusal::kWraps, 0, 0, 0x220},
    {"ControlBlockInsideTheCodec", 0, WithControl(0x0534), Function::kControl, 0x0534, BaseRefusal::kFunction, 0, 0, 0x220},
    {"SoundBlasterOnThePnpAddressPort", 0, WithSb(0x026A), Function::kSoundBlaster, 0x026A, BaseRefusal::kPcPorts, 0, 0x370, 0},
};

enum class Route { kConfigManager, kPnpBios };

std::unique_ptr<machine::Pc> MakePc(const HostileTable& t, Route route, machine::PcControllers& controllers) {
  auto pc = std::make_unique<machine::Pc>("[QFM3CV.DRV]\n[TAVREN]\n");
  controllers = machine::AddPcControllers(*pc);
  const machine::ConfigModeChip chip = machine::AddConfigModeChip(*pc, 3, &controllers);
  // The chip answers where a sound firmware put it; only the report to the driver is hostile.
  machine::ConfigureChip(*pc, *chip.pnp, machine::ChipResources{});
  if (route == Route::kConfigManager) {
    std::vector<platform::CmDevice> devices;
    if (t.first_gen_port)
      devices.push_back({platform::kCmBusIsaPnp, machine::kChipFirstGenPortId, {t.first_gen_port}, {}, {}});
    for (auto& dev : machine::ChipCmDevices(t.reported)) devices.push_back(dev);
    machine::AddConfigManager(*pc, devices);
  } else {
    std::vector<platform::PnpNode> nodes;
    if (t.first_gen_port)
      nodes.push_back({machine::kChipFirstGenPortId, {0x04, 0x01, 0x00}, 0x0180,
                       item::Join({item::IoPort(t.first_gen_port, t.first_gen_port, 1, 2), item::End()}),
                       std::nullopt});
    for (auto& node : machine::ChipBiosNodes(t.reported)) nodes.push_back(node);
    machine::AddPnpBios(*pc, nodes);
  }
  machine::AddDrivers(*pc);
  return pc;
}

class HostileFirmwarePorts : public testing::TestWithParam<HostileTable> {};

TEST_P(HostileFirmwarePorts, BootCalmlyWithTheDmaControllerUntouched) {
  const HostileTable& t = GetParam();
  for (Route route : {Route::kConfigManager, Route::kPnpBios}) {
    SCOPED_TRACE(route == Route::kConfigManager ? "configuration manager" : "PnP BIOS");
    machine::PcControllers controllers{};
    auto pc = MakePc(t, route, controllers);
    DmaPortWrites low, pages;
    pages.base = 0x80;
    pc->plat().bus.Attach(0x00, 0x08, &low);
    pc->plat().bus.Attach(0x80, 0x10, &pages);
    ASSERT_TRUE(pc->Boot());
    EXPECT_EQ(low.ports, std::vector<uint16_t>{}) << "the 8237's channel registers were written";
    EXPECT_EQ(pages.ports, std::vector<uint16_t>{});
    for (int channel : {0, 1, 2, 3}) EXPECT_EQ(controllers.dma->base_count(channel), 0) << channel;

    auto* d = static_cast<vqfm3cv::Vqfm3cv*>(pc->driver(vqfm3cv::kDeviceId));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->config().FirstGenPort, t.first_gen_after);
    EXPECT_EQ(d->config().ControlBase, t.control_after);
    EXPECT_EQ(d->config().SbBase, t.sb_after);
    const auto& refused = d->discovery.RefusedBases;
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].key, nullptr);
    EXPECT_EQ(refused[0].function, t.refused);
    EXPECT_EQ(refused[0].base, t.base);
    EXPECT_EQ(refused[0].why, t.why);
    const auto warnings = machine::SettingsWarnings(*pc);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].find("the firmware's resources for "), 0u) << warnings[0];
    EXPECT_NE(warnings[0].find(": ports "), std::string::npos) << warnings[0];

    pc->RunFor(20'000);
    low.ports.clear();
    pages.ports.clear();
    EXPECT_NO_THROW(pc->Shutdown());
    EXPECT_EQ(low.ports, std::vector<uint16_t>{}) << "written at shut-down";
    EXPECT_EQ(pages.ports, std::vector<uint16_t>{});
    pc->plat().bus.Detach(&low);
    pc->plat().bus.Detach(&pages);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileFirmwarePorts, testing::ValuesIn(kTables),
                         [](const testing::TestParamInfo<HostileTable>& i) { return std::string(i.param.name); });

// The reported layout every machine of the tree uses is taken whole, by both routes.
TEST(FirmwarePorts, TheUsualLayoutIsTakenWhole) {
  const HostileTable usual{"Usual", 0, {}, Function::kCodec, 0, BaseRefusal::kNone, 0, 0x370, 0x220};
  for (Route route : {Route::kConfigManager, Route::kPnpBios}) {
    machine::PcControllers controllers{};
    auto pc = MakePc(usual, route, controllers);
    ASSERT_TRUE(pc->Boot());
    auto* d = static_cast<vqfm3cv::Vqfm3cv*>(pc->driver(vqfm3cv::kDeviceId));
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->discovery.RefusedBases.empty());
    EXPECT_EQ(d->config().WssBase, 0x530u);
    EXPECT_EQ(d->config().MpuBase, 0x330u);
    EXPECT_EQ(d->config().FmBase, 0x388u);
    pc->Shutdown();
  }
}

}  // namespace
