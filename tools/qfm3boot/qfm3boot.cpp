// Boots the standard simulated PC from a SYSTEM.INI (a built-in default when none is given)
// and reports what the boot did and the configuration the hardware driver discovered.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "machine/standard_pc.h"
#include "vqfm3cv/core/driver.h"

namespace {

int Line(uint32_t v) { return uint8_t(v) == 0xFF ? -1 : int(uint8_t(v)); }

void PrintConfiguration(vqfm3cv::Vqfm3cv& d) {
  const vqfm3cv::HardwareConfig& c = d.config();
  static const char* const kRoutes[] = {"first-generation port", "configuration-mode chip", "plug-and-play"};
  std::printf("route %u (%s), resources from %s\n", c.ConfigRoute, c.ConfigRoute < 3 ? kRoutes[c.ConfigRoute] : "?",
              d.discovery.ResourcesFromPnp ? "plug-and-play" : "the legacy probe and SYSTEM.INI");
  std::printf("control registers %03X, first-generation port %03X\n", c.ControlBase, c.FirstGenPort);
  std::printf("codec %03X irq %d dma %d/%d%s\n", c.WssBase, Line(c.WssIrq), Line(c.PlaybackDma), Line(c.CaptureDma),
              c.WssEnabled ? "" : " (off)");
  std::printf("FM %03X%s\n", c.FmBase, c.FmBase ? "" : " (off)");
  std::printf("MPU-401 %03X irq %d%s\n", c.MpuBase, Line(c.MpuIrq), c.MpuBase ? "" : " (off)");
  std::printf("Sound Blaster %03X irq %d dma %d%s\n", c.SbBase, Line(c.SbIrq), Line(c.SbDma), c.SbBase ? "" : " (off)");
  std::printf("gameport %s\n", c.GamePortEnabled ? "on" : "off");
  if (d.core.CurrentInstance) {
    const vqfm3cv::DeviceInstance& inst = d.Instance(d.core.CurrentInstance);
    std::printf("chip generation %u, single DMA %u, ZV %s\n", inst.ChipGeneration, inst.SingleDma,
                d.options().ZvEnabled ? "on" : "off");
  }
  const vqfm3cv::SynthProfile& s = d.discovery.synth;
  std::printf("synthesizer profile: %u Hz, %u voices, effect %u\n", s.TonegenRate, s.TonegenVoices, s.TonegenEffect);
}

}  // namespace

int main(int argc, char** argv) {
  std::string ini = machine::DefaultSystemIni();
  if (argc > 1) {
    std::error_code ec;
    if (std::filesystem::is_directory(argv[1], ec)) {
      std::fprintf(stderr, "qfm3boot: %s: is a directory, not a SYSTEM.INI\n", argv[1]);
      return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream text;
    if (in) text << in.rdbuf();
    if (!in || in.bad()) {
      std::fprintf(stderr, "qfm3boot: cannot read %s\n", argv[1]);
      return 1;
    }
    ini = text.str();
  }
  auto pc = machine::MakeStandardPc(ini);
  if (!pc->Boot()) {
    std::fprintf(stderr, "qfm3boot: the system VM could not be created\n");
    return 1;
  }
  for (const std::string& w : machine::SettingsWarnings(*pc)) std::fprintf(stderr, "qfm3boot: warning: %s\n", w.c_str());
  auto& plat = pc->plat();
  std::printf("booted: %zu VM(s), %llu port accesses, %.3f ms simulated\n", plat.vmm.vms().size(),
              static_cast<unsigned long long>(plat.bus.accesses()), plat.clock.now_us() / 1000.0);
  for (uint16_t id : pc->unloaded()) std::printf("driver %04X failed to start and was unloaded\n", id);
  auto* d = static_cast<vqfm3cv::Vqfm3cv*>(pc->driver(vqfm3cv::kDeviceId));
  if (!d) {
    std::fprintf(stderr, "qfm3boot: the hardware driver did not start\n");
    return 1;
  }
  PrintConfiguration(*d);
  pc->Shutdown();
  return 0;
}
