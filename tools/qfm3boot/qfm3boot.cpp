// Boots the standard simulated PC from a SYSTEM.INI (a built-in default when none is given)
// and reports what the boot did, by which route the hardware driver found the chip and the
// configuration it discovered.
//
//   qfm3boot [--route cm|pnpbios|isapnp|firstgen] [SYSTEM.INI]
//
// The route names the firmware the machine is built with: a configuration manager that knows the
// chip, a PnP BIOS that knows it, neither (the driver wakes the configuration-mode chip itself,
// the default), or neither with a first-generation chip behind its port.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "machine/card_driver.h"
#include "machine/firmware.h"
#include "machine/standard_pc.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/port_bus.h"
#include "platform/vmm.h"
#include "shared/qfm3cv_api.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/discovery/discovery_state.h"

namespace {

namespace api = shared::qfm3cv;

int Line(uint8_t v) { return v == 0xFF ? -1 : int(v); }

// What a ring-3 program in the system VM learns of the card: its instance through API 1 and the
// synthesizer link's profile through API 30.
bool PrintConfiguration(machine::Pc& pc) {
  machine::CardDriver card(pc, pc.vmm().sys_vm());
  const std::optional<machine::CardDriver::InstanceCopy> copy = card.CopyInstance();
  if (!copy) return false;
  auto u8 = [&](uint16_t at) { return copy->U8(at); };
  auto u16 = [&](uint16_t at) { return unsigned(copy->U16(at)); };
  namespace at = api::instance;
  std::printf("control registers %03X\n", u16(at::kControlBase));
  std::printf("codec %03X irq %d dma %d/%d%s\n", u16(at::kWssBase), Line(u8(at::kWssIrq)), Line(u8(at::kPlaybackDma)),
              Line(u8(at::kCaptureDma)), u16(at::kWssBase) ? "" : " (off)");
  std::printf("FM %03X%s\n", u16(at::kFmBase), u16(at::kFmBase) ? "" : " (off)");
  std::printf("MPU-401 %03X irq %d%s\n", u16(at::kMpuBase), Line(u8(at::kMpuIrq)), u16(at::kMpuBase) ? "" : " (off)");
  std::printf("Sound Blaster %03X irq %d dma %d%s\n", u16(at::kSbBase), Line(u8(at::kSbIrq)), Line(u8(at::kSbDma)),
              u16(at::kSbBase) ? "" : " (off)");
  std::printf("gameport %s\n", u8(at::kGamePortEnabled) ? "on" : "off");
  std::printf("chip generation %u, single DMA %u\n", u8(at::kChipGeneration), u8(at::kSingleDma));
  std::printf("synthesizer: %u Hz, %u voices, effect %u\n", card.SynthGet(0), card.SynthGet(1), card.SynthGet(2));
  return true;
}

// Which discovery path found the chip: the plug-and-play paths leave ResourcesFromPnp 1 (which
// of the two is the firmware's), the legacy probe 0 with the route it took.
void PrintRoute(machine::Pc& pc, machine::BootRoute firmware) {
  auto* d = static_cast<vqfm3cv::Vqfm3cv*>(pc.driver(api::kDeviceId));
  if (!d) return;
  const unsigned route = d->discovery.config.ConfigRoute;
  const unsigned from_pnp = d->discovery.ResourcesFromPnp;
  const char* firmware_path = firmware == machine::BootRoute::kPnpBios ? "the PnP BIOS" : "the configuration manager";
  const char* path = from_pnp                             ? firmware_path
                     : route == vqfm3cv::kRouteConfigMode ? "the plug-and-play probe (CSN 0x81)"
                                                          : "the first-generation port (0xF86)";
  std::printf("found by %s: ConfigRoute %u, ResourcesFromPnp %u\n", path, route, from_pnp);
}

void Usage() { std::fprintf(stderr, "usage: qfm3boot [--route cm|pnpbios|isapnp|firstgen] [SYSTEM.INI]\n"); }

}  // namespace

int main(int argc, char** argv) {
  std::string ini = machine::DefaultSystemIni();
  machine::BootRoute route = machine::BootRoute::kIsaPnp;
  const char* ini_path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--route" || arg.rfind("--route=", 0) == 0) {
      std::string name;
      if (arg == "--route") {
        if (i + 1 >= argc) {
          std::fprintf(stderr, "qfm3boot: --route needs a name\n");
          Usage();
          return 1;
        }
        name = argv[++i];
      } else {
        name = arg.substr(8);
      }
      const auto parsed = machine::ParseBootRoute(name);
      if (!parsed) {
        std::fprintf(stderr, "qfm3boot: unknown route '%s'\n", name.c_str());
        Usage();
        return 1;
      }
      route = *parsed;
    } else if (ini_path || (arg.size() > 1 && arg[0] == '-')) {
      Usage();
      return 1;
    } else {
      ini_path = argv[i];
    }
  }
  if (ini_path) {
    std::error_code ec;
    if (std::filesystem::is_directory(ini_path, ec)) {
      std::fprintf(stderr, "qfm3boot: %s: is a directory, not a SYSTEM.INI\n", ini_path);
      return 1;
    }
    std::ifstream in(ini_path, std::ios::binary);
    std::stringstream text;
    if (in) text << in.rdbuf();
    if (!in || in.bad()) {
      std::fprintf(stderr, "qfm3boot: cannot read %s\n", ini_path);
      return 1;
    }
    ini = text.str();
  }
  auto pc = machine::MakePcByRoute(ini, route);
  if (!pc->Boot()) {
    std::fprintf(stderr, "qfm3boot: the system VM could not be created\n");
    return 1;
  }
  for (const std::string& w : machine::SettingsWarnings(*pc)) std::fprintf(stderr, "qfm3boot: warning: %s\n", w.c_str());
  auto& plat = pc->plat();
  std::printf("booted: %zu VM(s), %llu port accesses, %.3f ms simulated\n", plat.vmm.vms().size(),
              static_cast<unsigned long long>(plat.bus.accesses()), plat.clock.now_us() / 1000.0);
  for (uint16_t id : pc->unloaded()) std::printf("driver %04X failed to start and was unloaded\n", id);
  std::printf("machine firmware: %s\n", machine::BootRouteName(route));
  PrintRoute(*pc, route);
  if (!pc->driver(api::kDeviceId) || !PrintConfiguration(*pc)) {
    std::fprintf(stderr, "qfm3boot: the hardware driver did not start\n");
    return 1;
  }
  pc->Shutdown();
  return 0;
}
