// Where the standard machine puts the Sound Blaster DSP and mixer: at the configured Sound
// Blaster base beside the FM aliases, the interrupt on the line control register 3 (or the
// first-generation register 2) selects, the DMA on the Sound Blaster's channel.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "hw/chip_routing.h"
#include "hw/control_block.h"
#include "hw/first_gen_port.h"
#include "hw/fm_chip.h"
#include "hw/sb_dsp.h"
#include "hw/sb_mixer.h"
#include "machine/standard_pc.h"
#include "platform/cpu.h"
#include "platform/platform.h"
#include "platform/port_bus.h"
#include "tests/support/machine_rig.h"

namespace {

// As the driver's reset: 1, 2 ms, 0, then up to 200 ms for the 0xAA.
int ResetDsp(platform::Platform& plat, uint16_t base) {
  plat.bus.Out8(uint16_t(base + 6), 1);
  plat.clock.Advance(2000);
  plat.bus.Out8(uint16_t(base + 6), 0);
  for (int i = 0; i < 1000; ++i)
    if (plat.bus.In8(uint16_t(base + 0xE)) & 0x80) return plat.bus.In8(uint16_t(base + 0xA));
  return -1;
}

struct PlaceCase {
  const char* name;
  std::string ini;
  uint16_t base;
  int line;
  int channel;
};

TEST(SbMachine, DspAndMixerAnswerWhereTheConfigurationPutsThem) {
  const PlaceCase cases[] = {
      {"defaults", machine::DefaultSystemIni(), 0x220, 5, 1},
      {"moved", "[386Enh]\n[QFM3CV.DRV]\nSBAddress=576\nSBInterrupt=7\n[TAVREN]\n", 0x240, 7, 1},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    rig::MachineOptions options;
    options.system_ini = c.ini;
    rig::MachineRig m(std::move(options));
    hw::SbDsp& dsp = *m.chip().dsp;
    hw::SbMixer& mixer = *m.chip().mixer;
    EXPECT_EQ(dsp.base(), c.base);
    EXPECT_EQ(mixer.sb_base(), c.base);
    EXPECT_EQ(dsp.channel(), c.channel);
    EXPECT_EQ(ResetDsp(m.plat(), c.base), 0xAA);
    m.plat().bus.Out8(uint16_t(c.base + 4), hw::sb_mixer::kMaster);
    m.plat().bus.Out8(uint16_t(c.base + 5), 0x55);
    EXPECT_EQ(mixer.reg(hw::sb_mixer::kMaster), 0x55);
    // The FM aliases beside them still answer: the status port reads the same at both places.
    EXPECT_EQ(m.plat().bus.In8(uint16_t(c.base + 8)), m.plat().bus.In8(0x388));
    {
      platform::InterruptGuard quiet(m.plat().cpu);  // the driver's handler would acknowledge at once
      while (m.plat().bus.In8(uint16_t(c.base + 0xC)) & 0x80) {
      }
      m.plat().bus.Out8(uint16_t(c.base + 0xC), 0xF2);
      EXPECT_EQ(m.chip().routing->lines(hw::ChipRouting::Function::SoundBlaster), 1u << c.line);
      m.plat().bus.In8(uint16_t(c.base + 0xE));
      EXPECT_EQ(m.chip().routing->lines(hw::ChipRouting::Function::SoundBlaster), 0u);
    }
  }
}

TEST(SbMachine, FirstGenerationChipTakesLineAndChannelFromRegister2) {
  machine::Pc pc(machine::DefaultSystemIni());
  machine::PcControllers controllers = machine::AddPcControllers(pc);
  machine::FirstGenSb sb{};
  hw::FirstGenPort* port = machine::AddFirstGenChip(pc, nullptr, &sb, &controllers);
  ASSERT_NE(sb.dsp, nullptr);
  ASSERT_NE(sb.mixer, nullptr);
  EXPECT_EQ(sb.dsp->base(), 0x220);
  EXPECT_EQ(sb.mixer->sb_base(), 0x220);
  port->set_reg(hw::first_gen::kSoundBlaster, uint8_t(0x02 | (4 << 2)));  // channel 1, line 10
  EXPECT_EQ(sb.dsp->channel(), 1);
  EXPECT_EQ(ResetDsp(pc.plat(), 0x220), 0xAA);
  pc.plat().cpu.Cli();
  pc.plat().bus.Out8(0x22C, 0xF2);
  ASSERT_NE(sb.routing, nullptr);
  EXPECT_EQ(sb.routing->lines(hw::ChipRouting::Function::SoundBlaster), 1u << 10);
}

}  // namespace
