// Boots the standard simulated PC from a SYSTEM.INI (a built-in default when none is given)
// and reports what the boot did, by which route the hardware driver found the chip and the
// configuration it discovered.
//
//   qfm3boot [--route cm|pnpbios|isapnp|firstgen] [SYSTEM.INI] | --help | --version
//
// The route names the firmware the machine is built with: a configuration manager that knows the
// chip, a PnP BIOS that knows it, neither (the driver wakes the configuration-mode chip itself,
// the default), or neither with a first-generation chip behind its port.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <string>

#include "machine/card_driver.h"
#include "machine/firmware.h"
#include "machine/standard_pc.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/port_bus.h"
#include "platform/profile.h"
#include "platform/vmm.h"
#include "shared/qfm3cv_api.h"
#include "vqfm3cv/vqfm3cv.h"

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

// Which discovery path found the chip: the plug-and-play paths report resources from plug and
// play (which of the two is the firmware's), the legacy probe not, with the route it took.
void PrintRoute(machine::Pc& pc, machine::BootRoute firmware) {
  const platform::Driver* driver = pc.driver(api::kDeviceId);
  const auto report = driver ? vqfm3cv::ReportOf(*driver) : std::nullopt;
  if (!report) return;
  using Route = vqfm3cv::StartupReport::Route;
  const char* firmware_path = firmware == machine::BootRoute::kPnpBios ? "the PnP BIOS" : "the configuration manager";
  const char* path = report->resources_from_pnp          ? firmware_path
                     : report->route == Route::kConfigMode ? "the plug-and-play probe (CSN 0x81)"
                                                           : "the first-generation port (0xF86)";
  std::printf("found by %s: ConfigRoute %u, ResourcesFromPnp %u\n", path, unsigned(report->route),
              unsigned(report->resources_from_pnp));
}

constexpr const char* kUsage =
    "usage: qfm3boot [--route cm|pnpbios|isapnp|firstgen] [SYSTEM.INI]\n"
    "Boots the simulated PC and reports how the hardware driver found the chip and what it configured.\n"
    "  --route NAME  the machine's firmware: cm (a configuration manager that knows the chip), pnpbios\n"
    "                (a PnP BIOS that knows it), isapnp (neither; the driver wakes the chip itself; the\n"
    "                default) or firstgen (neither, with a first-generation chip behind its port)\n"
    "  SYSTEM.INI    the machine's SYSTEM.INI (default: a built-in one with empty sections)\n"
    "  --help        show this and exit\n"
    "  --version     show the version and exit\n";

// A command-line error, on one line: the tool's name, what is wrong, where the usage is.
int UsageError(const std::string& what) {
  std::fprintf(stderr, "qfm3boot: %s (qfm3boot --help shows the usage)\n", what.c_str());
  return 2;
}

// The SYSTEM.INI file, read no further than a SYSTEM.INI can be long.
bool ReadSystemIni(const char* path, std::string& text, std::string& error) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    error = "is a directory, not a SYSTEM.INI";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  text.assign(platform::kMaxProfileBytes + 1, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  if (in.bad()) {
    error = std::string("cannot read: ") + std::strerror(errno);
    return false;
  }
  text.resize(size_t(in.gcount()));
  error = platform::ProfileTextFault(text);
  return error.empty();
}

int Run(int argc, char** argv) {
  std::string ini = machine::DefaultSystemIni();
  machine::BootRoute route = machine::BootRoute::kIsaPnp;
  const char* ini_path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("qfm3boot %s\n", QFM3_VERSION);
      return 0;
    }
    if (arg == "--route" || arg.rfind("--route=", 0) == 0) {
      std::string name;
      if (arg == "--route") {
        if (i + 1 >= argc) return UsageError("--route needs a name: cm, pnpbios, isapnp or firstgen");
        name = argv[++i];
      } else {
        name = arg.substr(8);
      }
      const auto parsed = machine::ParseBootRoute(name);
      if (!parsed) return UsageError("unknown route '" + name + "': cm, pnpbios, isapnp or firstgen");
      route = *parsed;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option '" + arg + "'");
    } else if (ini_path) {
      return UsageError("one SYSTEM.INI only, '" + arg + "' is a second");
    } else {
      ini_path = argv[i];
    }
  }
  if (ini_path) {
    std::string error;
    if (!ReadSystemIni(ini_path, ini, error)) {
      std::fprintf(stderr, "qfm3boot: %s: %s\n", ini_path, error.c_str());
      return 1;
    }
  }
  auto pc = machine::MakePcByRoute(ini, route);
  if (!pc->Boot()) {
    if (!pc->boot_fault().empty())
      std::fprintf(stderr, "qfm3boot: the simulated PC faulted during the boot: %s\n", pc->boot_fault().c_str());
    else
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

}  // namespace

int main(int argc, char** argv) {
  // A fault of the simulated machine (a call to an address that holds no code, a guest that
  // reaches past memory) ends the boot; it is reported, never left to end the process.
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "qfm3boot: out of memory\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qfm3boot: the simulated machine failed: %s\n", e.what());
  }
  return 1;
}
