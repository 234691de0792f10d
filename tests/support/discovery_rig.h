// The hardware driver loaded but not started, a SYSTEM.INI, and whichever of the chip's
// configuration interfaces a test attaches: enough to run discovery as Device_Init does and to
// watch what the models see.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hw/control_block.h"
#include "hw/first_gen_port.h"
#include "hw/isa_pnp_chip.h"
#include "platform/config_manager.h"
#include "platform/control_messages.h"
#include "platform/platform.h"
#include "platform/pnp_bios.h"
#include "platform/profile.h"
#include "platform/profile_calls.h"
#include "platform/vmm.h"
#include "tests/support/lone_driver.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/discovery/discovery.h"
#include "vqfm3cv/discovery/discovery_state.h"
#include "vqfm3cv/vqfm3cv.h"

namespace discovery_test {

struct Rig : rig::LoneDriver {
  explicit Rig(const std::string& system_ini = "")
      : LoneDriver(
            48u << 20, [](platform::Platform& p) { return vqfm3cv::MakeDriver(p); },
            [&system_ini](platform::Platform& p) { p.profile.ini().Parse(system_ini); }, Start::LoadedOnly),
        sys(plat.vmm.CreateVmRecord(true)),
        d(static_cast<vqfm3cv::Vqfm3cv*>(driver.get())) {}
  // Sys_Critical_Init, as the machine sends it: the instance list exists afterwards.
  void CriticalInit() { ControlCarry(platform::msg::kSysCriticalInit, sys); }
  hw::FirstGenPort& AddFirstGenPort() {
    first_gen = std::make_unique<hw::FirstGenPort>(plat.bus);
    return *first_gen;
  }
  hw::IsaPnpChip& AddConfigModeChip() {
    pnp = std::make_unique<hw::IsaPnpChip>(plat.bus);
    return *pnp;
  }
  // The firmware: a configuration manager with its device table, a PnP BIOS with its nodes.
  platform::ConfigManager& AddConfigManager(std::vector<platform::CmDevice> devices) {
    cm = std::make_unique<platform::ConfigManager>(plat, std::move(devices));
    return *cm;
  }
  platform::PnpBios& AddPnpBios(std::vector<platform::PnpNode> nodes, uint16_t structure_offset = 0x1000) {
    bios = std::make_unique<platform::PnpBios>(plat, std::move(nodes), structure_offset);
    return *bios;
  }
  vqfm3cv::HardwareConfig& config() { return d->config(); }

  uint32_t sys;
  vqfm3cv::Vqfm3cv* d;
  std::unique_ptr<hw::FirstGenPort> first_gen;
  std::unique_ptr<hw::IsaPnpChip> pnp;
  std::unique_ptr<platform::ConfigManager> cm;
  std::unique_ptr<platform::PnpBios> bios;
};

// Lines and channels count by their low byte.
inline uint8_t Low(uint32_t v) { return uint8_t(v); }

// The resources the firmware helpers give the configuration-mode chip by default.
inline void ExpectDefaultChip(const vqfm3cv::HardwareConfig& c) {
  EXPECT_EQ(c.SbBase, 0x220u);
  EXPECT_EQ(c.WssBase, 0x530u);
  EXPECT_EQ(c.FmBase, 0x388u);
  EXPECT_EQ(c.MpuBase, 0x330u);
  EXPECT_EQ(c.ControlBase, 0x370u);
  EXPECT_EQ(c.WssIrq, 10u);
  EXPECT_EQ(c.SbIrq, 5u);
  EXPECT_EQ(c.MpuIrq, 5u);
  EXPECT_EQ(c.PlaybackDma, 0u);
  EXPECT_EQ(c.CaptureDma, 1u);
  EXPECT_EQ(c.SbDma, 1u);
}

}  // namespace discovery_test
