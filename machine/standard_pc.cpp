#include "machine/standard_pc.h"

#include <cstdio>
#include <cstring>

#include "hw/board_config.h"
#include "hw/chip_routing.h"
#include "hw/codec.h"
#include "hw/control_block.h"
#include "hw/dma8237.h"
#include "hw/first_gen_port.h"
#include "hw/fm_chip.h"
#include "hw/isa_pnp_chip.h"
#include "hw/mpu401.h"
#include "hw/pic8259.h"
#include "hw/sb_dsp.h"
#include "hw/sb_mixer.h"
#include "hw/wtp.h"
#include "platform/platform.h"
#include "platform/profile.h"
#include "platform/vdmad.h"
#include "platform/vmm.h"
#include "vblend/vblend.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/discovery/discovery_state.h"
#include "vqfm3cv/vqfm3cv.h"
#include "vtone/vtone.h"

namespace machine {

namespace {
// Where the FM synthesizer and the Sound Blaster range decode before any configuration.
constexpr uint16_t kFmDefaultBase = 0x388;
constexpr uint16_t kSbDefaultBase = 0x220;
}  // namespace

std::string DefaultSystemIni() {
  return "[386Enh]\n"
         "[QFM3CV.DRV]\n"
         "[TAVREN]\n";
}

PcControllers AddPcControllers(Pc& pc) {
  auto& plat = pc.plat();
  auto& pic = pc.AddDevice<hw::Pic8259Pair>(plat.bus, plat.cpu, plat.intack);
  auto& dma = pc.AddDevice<hw::Dma8237Pair>(plat.bus, plat.memory);
  platform::Vdmad& vdmad = plat.vdmad;
  dma.SetRunHooks([&vdmad](int ch, uint32_t phys, uint32_t n) { vdmad.BeforeMemoryRead(ch, phys, n); },
                  [&vdmad](int ch, uint32_t phys, uint32_t n) { vdmad.AfterMemoryWrite(ch, phys, n); });
  return {&pic, &dma};
}

ConfigModeChip AddConfigModeChip(Pc& pc, uint8_t generation, PcControllers* controllers) {
  PcControllers own{};
  if (!controllers) {
    own = AddPcControllers(pc);
    controllers = &own;
  }
  auto& bus = pc.plat().bus;
  // Attached first, so that inside its configuration mode it answers reads before the block.
  auto& board = pc.AddDevice<hw::BoardConfig>(bus, hw::board::kDefaultBase);
  auto& pnp = pc.AddDevice<hw::IsaPnpChip>(bus);
  auto& control = pc.AddDevice<hw::ControlBlock>(bus, uint16_t(0x370), generation);
  auto& codec = pc.AddDevice<hw::Codec>(bus, pc.plat().clock, uint16_t(0x530));
  auto& fm = pc.AddDevice<hw::FmChip>(bus, pc.plat().clock, kFmDefaultBase, kSbDefaultBase);
  auto& mpu = pc.AddDevice<hw::Mpu401>(bus, pc.plat().clock, uint16_t(0));
  auto& dsp = pc.AddDevice<hw::SbDsp>(bus, pc.plat().clock, kSbDefaultBase);
  auto& mixer = pc.AddDevice<hw::SbMixer>(bus, kSbDefaultBase);
  auto& wtp = pc.AddDevice<hw::Wtp>(bus, kFmDefaultBase);
  wtp.set_absent(true);
  codec.ConnectPower(&control);
  fm.ConnectPower(&control);
  hw::Pic8259Pair* pic = controllers->pic;
  hw::Dma8237Pair* dma = controllers->dma;
  auto& routing = pc.AddDevice<hw::ChipRouting>(pic);
  mpu.ConnectIrq(&routing.output(hw::ChipRouting::Function::Mpu401));
  dsp.ConnectIrq(&routing.output(hw::ChipRouting::Function::SoundBlaster));
  dsp.RouteDma(&routing.sb_dma());
  // The chip's functions decode where the activated configuration puts them.
  pnp.on_activate = [&pnp, &control, &codec, &fm, &mpu, &dsp, &mixer, &wtp, &routing, pic, dma](int) {
    using Range = hw::IsaPnpChip::Range;
    if (const uint16_t base = pnp.FunctionBase(Range::Control)) control.MoveTo(base);
    // An active configuration without an FM, Sound Blaster or MPU-401 range leaves those ports free.
    if (pnp.device(hw::pnp::kAudioDevice).active) {
      fm.MoveTo(pnp.FunctionBase(Range::Fm));
      wtp.MoveTo(pnp.FunctionBase(Range::Fm));
      fm.MoveAliasesTo(pnp.FunctionBase(Range::Sb));
      mpu.MoveTo(pnp.FunctionBase(Range::Mpu));
      // Their interrupts go where register 3 routes them: the codec's line or the second one.
      auto line = [&pnp](int select) {
        const uint8_t l = pnp.IrqLine(select);
        return l && l < 16 ? int(l) : -1;
      };
      routing.RouteByControl(&control, line(0), line(1));
      dsp.MoveTo(pnp.FunctionBase(Range::Sb));
      mixer.MoveTo(pnp.FunctionBase(Range::Sb));
      dsp.ConnectControl(&control);
      // No select register names the Sound Blaster's channel: it shares the codec's second one.
      auto channel = [&pnp](int select) {
        const uint8_t c = pnp.DmaChannel(select);
        return c < 8 && c != 4 ? int(c) : -1;
      };
      dsp.ConnectDma(dma, channel(1) >= 0 ? channel(1) : channel(0));
    }
    if (const uint16_t base = pnp.FunctionBase(Range::Codec)) {
      codec.MoveTo(base);
      const uint8_t line = pnp.IrqLine(0);
      if (line && line < 16) codec.ConnectIrq(pic, line);
      const uint8_t playback = pnp.DmaChannel(0), capture = pnp.DmaChannel(1);
      if (playback < 8 && playback != 4)
        codec.ConnectDma(dma, playback, capture < 8 && capture != 4 ? capture : playback);
    }
  };
  return {&pnp, &control, &codec, &fm, &mpu, &dsp, &mixer, &wtp, &board, &routing};
}

hw::FirstGenPort* AddFirstGenChip(Pc& pc, hw::FmChip** fm, FirstGenSb* sb, PcControllers* controllers) {
  auto& port = pc.AddDevice<hw::FirstGenPort>(pc.plat().bus);
  auto& synth = pc.AddDevice<hw::FmChip>(pc.plat().bus, pc.plat().clock, kFmDefaultBase, kSbDefaultBase);
  auto& dsp = pc.AddDevice<hw::SbDsp>(pc.plat().bus, pc.plat().clock, kSbDefaultBase);
  auto& mixer = pc.AddDevice<hw::SbMixer>(pc.plat().bus, kSbDefaultBase);
  hw::ChipRouting* routing = nullptr;
  if (controllers) {
    routing = &pc.AddDevice<hw::ChipRouting>(controllers->pic);
    routing->RouteByFirstGen(&port);
    dsp.RouteDma(&routing->sb_dma());
    dsp.ConnectIrq(&routing->output(hw::ChipRouting::Function::SoundBlaster));
    dsp.ConnectDma(controllers->dma);
  }
  if (fm) *fm = &synth;
  if (sb) *sb = {&dsp, &mixer, routing};
  return &port;
}

void AddDrivers(Pc& pc) {
  pc.AddDriver([](platform::Platform& plat) { return vblend::MakeDriver(plat); });
  pc.AddDriver([](platform::Platform& plat) { return vtone::MakeDriver(plat); });
  pc.AddDriver([](platform::Platform& plat) { return vqfm3cv::MakeDriver(plat); });
}

void StopRecording(const ConfigModeChip& chip) {
  chip.control->set_recording(false);
  chip.fm->set_recording(false);
  chip.mpu->set_recording(false);
  chip.dsp->set_recording(false);
  chip.mixer->set_recording(false);
}

std::unique_ptr<Pc> MakeStandardPc(const std::string& system_ini) {
  auto pc = std::make_unique<Pc>(system_ini);
  AddConfigModeChip(*pc);
  AddDrivers(*pc);
  return pc;
}

std::vector<std::string> SettingsWarnings(Pc& pc) {
  std::vector<std::string> warnings;
  const platform::Profile& profile = pc.vmm().profile();
  for (const auto& u : profile.unreadable()) {
    warnings.push_back("SYSTEM.INI [" + u.section + "] " + u.key + "=" + u.value +
                       " is not a value the driver can take; the default is used");
  }
  auto* d = static_cast<vqfm3cv::Vqfm3cv*>(pc.driver(vqfm3cv::kDeviceId));
  if (!d) return warnings;
  for (const auto& r : d->discovery.RefusedBases) {
    const auto given = profile.Get("QFM3CV.DRV", r.key);
    const char* what = std::strcmp(r.key, "WSSAddress") == 0  ? "the codec is off"
                       : std::strcmp(r.key, "MPUAddress") == 0 ? "the MPU-401 is off"
                       : std::strcmp(r.key, "SBAddress") == 0  ? "the Sound Blaster is off"
                                                               : "the control registers are taken as absent";
    char ports[64];
    const uint64_t last = uint64_t(r.base) + r.ports - 1;
    std::snprintf(ports, sizeof ports, "ports 0x%X-0x%llX", r.base, static_cast<unsigned long long>(last));
    const char* why = r.why == vqfm3cv::BaseRefusal::kWraps     ? " run past 0xFFFF"
                      : r.why == vqfm3cv::BaseRefusal::kPcPorts ? " are the PC's own"
                                                                : " meet another function of the chip";
    // The value as written when it is what was judged; else the default stood in for it.
    const uint32_t read = uint32_t(profile.GetDecimalInt(-1, "QFM3CV.DRV", r.key));
    const bool as_given = given && (read == r.base || (read & 0xFFFF) == r.base);
    warnings.push_back("SYSTEM.INI [QFM3CV.DRV] " + std::string(r.key) + (as_given ? "=" + *given : " (default)") +
                       ": " + ports + why + "; " + what);
  }
  return warnings;
}

}  // namespace machine
