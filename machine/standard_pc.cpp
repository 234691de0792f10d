/*
 * Assembles the standard PC from controllers, a sound chip and drivers, and puts into words which
 * settings were not taken. The Add functions hand devices to the Pc and wire them together by
 * reference, so the pointers they return are borrowed. The later-generation chip starts at default
 * ports, and its activation handler moves and connects its parts whenever a configuration is
 * activated. SettingsWarnings reads the profile and the hardware driver's start-up report, so it
 * belongs after the boot.
 */
#include "machine/standard_pc.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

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
#include "platform/profile_calls.h"
#include "platform/vdmad.h"
#include "vblend/vblend.h"
#include "shared/qfm3cv_api.h"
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
  // The hooks let the platform's DMA services act around a transfer: before the controller reads
  // memory, and after it has written to it. They hold a reference into the platform, not a copy.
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
  // Base 0 means no ports: the MPU-401 has no default place and waits for a configuration to give
  // it one.
  auto& mpu = pc.AddDevice<hw::Mpu401>(bus, pc.plat().clock, uint16_t(0));
  auto& dsp = pc.AddDevice<hw::SbDsp>(bus, pc.plat().clock, kSbDefaultBase);
  auto& mixer = pc.AddDevice<hw::SbMixer>(bus, kSbDefaultBase);
  auto& wtp = pc.AddDevice<hw::Wtp>(bus, kFmDefaultBase);
  wtp.set_absent(true);
  codec.ConnectPower(&control);
  fm.ConnectPower(&control);
  // Copied out of the struct because the activation handler outlives this call, while controllers
  // may point at the local own. Capturing controllers itself would leave the handler with a
  // dangling pointer.
  hw::Pic8259Pair* pic = controllers->pic;
  hw::Dma8237Pair* dma = controllers->dma;
  auto& routing = pc.AddDevice<hw::ChipRouting>(pic);
  mpu.ConnectIrq(&routing.output(hw::ChipRouting::Function::Mpu401));
  dsp.ConnectIrq(&routing.output(hw::ChipRouting::Function::SoundBlaster));
  dsp.RouteDma(&routing.sb_dma());
  // The chip's functions decode where the activated configuration puts them.
  pnp.on_activate = [&pnp, &control, &codec, &fm, &mpu, &dsp, &mixer, &wtp, &routing, pic, dma](int) {
    using Range = hw::IsaPnpChip::Range;
    // With no control range the block stays where it is, unlike the functions below, which are
    // moved to base 0.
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
        // Channel 4 cascades the two 8237s and cannot serve a device, so 0-3 and 5-7 pass and the
        // rest become -1.
        return c < 8 && c != 4 ? int(c) : -1;
      };
      // With selects 1 and 3 the Sound Blaster gets channel 3; with 1 and 4 it falls back to 1. If
      // neither is usable, -1 is passed on.
      dsp.ConnectDma(dma, channel(1) >= 0 ? channel(1) : channel(0));
    }
    // The codec depends on its own range, not on the audio device being active. An unusable line
    // or playback channel skips that connection and leaves the earlier one in place.
    if (const uint16_t base = pnp.FunctionBase(Range::Codec)) {
      codec.MoveTo(base);
      const uint8_t line = pnp.IrqLine(0);
      if (line && line < 16) codec.ConnectIrq(pic, line);
      const uint8_t playback = pnp.DmaChannel(0), capture = pnp.DmaChannel(1);
      // Without a usable capture channel both directions share the playback one: playback 1 with
      // capture 4 connects 1 and 1.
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
  // Stays null when no controllers are given; the DSP then has no interrupt or DMA connection, and
  // sb->routing is null too.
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

// This stores factories; the drivers themselves are constructed during Boot, so it must be called
// before that.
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

// Takes the defaults of AddConfigModeChip: a generation 3 chip, with the PC's controllers added
// along with it.
std::unique_ptr<Pc> MakeStandardPc(const std::string& system_ini) {
  auto pc = std::make_unique<Pc>(system_ini);
  AddConfigModeChip(*pc);
  AddDrivers(*pc);
  return pc;
}

namespace {

// Compares without regard to case. The sizes are checked first because std::equal reads as many
// characters from b as a has, and the casts keep negative char values away from tolower, where
// they are undefined.
bool SameKey(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(uint8_t(x)) == std::tolower(uint8_t(y));
         });
}

// The longest result, 0x and 16 digits with the terminator, takes 19 of the 24 bytes.
std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// One refusal of the driver's start-up as the user reads it: what gave the value, what is wrong
// with it, what went without.
std::string RefusalSentence(const platform::Profile& profile, const vqfm3cv::StartupReport::Refusal& r) {
  using Function = vqfm3cv::StartupReport::Function;
  using Reason = vqfm3cv::StartupReport::Reason;
  const char* name = r.function == Function::kCodec          ? "the codec"
                     : r.function == Function::kMpu          ? "the MPU-401"
                     : r.function == Function::kSoundBlaster ? "the Sound Blaster"
                     : r.function == Function::kFm           ? "the FM synthesizer"
                     : r.function == Function::kFirstGenPort ? "the first-generation port"
                                                             : "the control registers";
  const std::string what = r.function == Function::kControl        ? "the control registers are taken as absent"
                           : r.function == Function::kFirstGenPort ? "the first-generation port is taken as not reported"
                                                                   : std::string(name) + " is off";
  std::string why;
  if (r.reason == Reason::kNotAccepted) {
    // Lines and channels share one reason code, so the ending of the key's name decides which word
    // the user reads.
    const bool line = r.key && std::string_view(r.key).ends_with("Interrupt");
    why = std::string(line ? "line " : "DMA channel ") + std::to_string(r.value) + " is none " + name + " can use";
  } else {
    // The end is inclusive: base 0x220 with 16 ports reads 0x220-0x22F. The 64-bit sum lets a
    // range that wraps show its true end, as 0xFFF8 with 16 ports gives 0x10007.
    why = "ports " + Hex(r.value) + "-" + Hex(uint64_t(r.value) + r.ports - 1) +
          (r.reason == Reason::kWraps     ? " run past 0xFFFF"
           : r.reason == Reason::kPcPorts ? " are the PC's own"
                                          : " meet another function of the chip");
  }
  // No key means that the value came from the firmware's resources, so there is no setting to
  // quote.
  if (!r.key) return "the firmware's resources for " + std::string(name) + ": " + why + "; " + what;
  // The value as written when it is what was judged; else the default stood in for it.
  const auto given = profile.Get(vqfm3cv::kDriverSection, r.key);
  const uint32_t read = uint32_t(profile.GetDecimalInt(-1, vqfm3cv::kDriverSection, r.key));
  // The low 16 bits are compared as well, so a written 66080 still matches a refused 544 (0x220)
  // and is quoted as the user wrote it. When neither form matches, the sentence says the default
  // was judged.
  const bool as_given = given && (read == r.value || (read & 0xFFFF) == r.value);
  return "SYSTEM.INI [" + std::string(vqfm3cv::kDriverSection) + "] " + r.key + (as_given ? "=" + *given : " (default)") +
         ": " + why + "; " + what;
}

}  // namespace

// Warnings come in a fixed order: unreadable values from any section, unknown keys in the driver's
// section, then the driver's refusals.
std::vector<std::string> SettingsWarnings(Pc& pc) {
  std::vector<std::string> warnings;
  const platform::Profile& profile = pc.plat().profile.ini();
  for (const auto& u : profile.unreadable()) {
    warnings.push_back("SYSTEM.INI [" + u.section + "] " + u.key + "=" + u.value +
                       " is not a value the driver can take; the default is used");
  }
  const auto known = vqfm3cv::DriverSectionKeys();
  for (const std::string& key : profile.Keys(vqfm3cv::kDriverSection)) {
    if (std::none_of(known.begin(), known.end(), [&](const char* k) { return SameKey(k, key); }))
      warnings.push_back("SYSTEM.INI [" + std::string(vqfm3cv::kDriverSection) + "] " + key +
                         " is not a key the driver knows; it is ignored");
  }
  const platform::Driver* driver = pc.driver(shared::qfm3cv::kDeviceId);
  // A driver that is not loaded has no report; the warnings drawn from the profile alone are still
  // returned.
  const auto report = driver ? vqfm3cv::ReportOf(*driver) : std::nullopt;
  if (!report) return warnings;
  for (const auto& r : report->refused) warnings.push_back(RefusalSentence(profile, r));
  return warnings;
}

}  // namespace machine
