// The default machine and the pieces it is made of: the PC's interrupt and DMA controllers, the
// sound chip in either of its legacy configurations, and the drivers.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "machine/pc.h"

namespace hw {
class BoardConfig;
class Codec;
class ControlBlock;
class Dma8237Pair;
class FirstGenPort;
class FmChip;
class ChipRouting;
class IsaPnpChip;
class Mpu401;
class Pic8259Pair;
class SbDsp;
class SbMixer;
class Wtp;
}  // namespace hw

namespace machine {

// The SYSTEM.INI used when none is given.
std::string DefaultSystemIni();

// The PC's own controllers: the 8259 pair and the 8237 pair.
struct PcControllers {
  hw::Pic8259Pair* pic;
  hw::Dma8237Pair* dma;
};
PcControllers AddPcControllers(Pc& pc);

// A chip of a later generation, configured through ISA plug-and-play registers: its control
// block, codec, FM synthesizer (with its aliases in the Sound Blaster range), Sound Blaster DSP
// and mixer and MPU-401 answer where the configuration puts them, the codec on the line and
// channels it gives.
struct ConfigModeChip {
  hw::IsaPnpChip* pnp;
  hw::ControlBlock* control;
  hw::Codec* codec;
  hw::FmChip* fm;
  hw::Mpu401* mpu;  // its interrupt on the line control register 3 routes it to
  // Its interrupt, too, where register 3 routes it; its DMA on the second channel the
  // configuration gives (the first when there is no second), while register 6 routes it.
  hw::SbDsp* dsp;
  hw::SbMixer* mixer;
  // The wavetable processor at the FM base + 6, absent unless a test switches it on (the driver
  // looks for it at device start).
  hw::Wtp* wtp;
  // Not the chip's: the board's configuration device on the control block's default ports,
  // answering only between its keys.
  hw::BoardConfig* board;
  // The chip's routing of the MPU-401's and the Sound Blaster's interrupts and of the Sound
  // Blaster's DMA requests.
  hw::ChipRouting* routing;
};
// Adds the PC's controllers too unless they are given.
ConfigModeChip AddConfigModeChip(Pc& pc, uint8_t generation = 3, PcControllers* controllers = nullptr);
// Stops the chip's models recording their traffic for tests, as a machine that plays for long
// must: the records would grow with every interrupt.
void StopRecording(const ConfigModeChip& chip);

// A first-generation chip behind its configuration port, with its FM synthesizer at 0x388 and
// the aliases at 0x220 (given back in `fm` when asked for), and its Sound Blaster DSP and mixer
// at 0x220 (in `sb` when asked for), their interrupt and DMA where register 2 puts them when the
// PC's controllers are given.
struct FirstGenSb {
  hw::SbDsp* dsp;
  hw::SbMixer* mixer;
  hw::ChipRouting* routing;  // the chip's routing of the DSP's interrupt and DMA requests
};
hw::FirstGenPort* AddFirstGenChip(Pc& pc, hw::FmChip** fm = nullptr, FirstGenSb* sb = nullptr,
                                  PcControllers* controllers = nullptr);

// The three drivers (init order decides the order they load in).
void AddDrivers(Pc& pc);

// Builds (but does not boot) the standard PC from a SYSTEM.INI text.
std::unique_ptr<Pc> MakeStandardPc(const std::string& system_ini);

// What a booted machine did not take from its SYSTEM.INI, for the tools to tell the user: values
// that are no number or boolean (the default was used), keys of the hardware driver's section it
// does not read, and bases, lines and channels it refused (their function is off), from its
// start-up report. One sentence each.
std::vector<std::string> SettingsWarnings(Pc& pc);

}  // namespace machine
