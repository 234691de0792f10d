// The standard machine wires the chip's power controls: its control block powers the codec's
// DAC, the FM synthesizer and the Sound Blaster DSP, and after start-up all three are powered.
#include <gtest/gtest.h>

#include <cstdint>

#include "hw/codec.h"
#include "hw/control_block.h"
#include "hw/fm_chip.h"
#include "hw/sb_dsp.h"
#include "machine/standard_pc.h"
#include "platform/platform.h"
#include "platform/port_bus.h"
#include "tests/support/machine_rig.h"

namespace {

// Comparing the three flags as one value lets each case also prove that the functions it does not
// name kept their power.
struct Powered {
  bool dac, fm, sb;
  bool operator==(const Powered&) const = default;
};

Powered Functions(const machine::ConfigModeChip& chip) {
  // Asks the functions themselves, not the control block, so a missing connection between them
  // shows up.
  return {chip.codec->DacPowered(), chip.fm->Powered(), chip.dsp->Powered()};
}

TEST(PowerMachine, ControlBlockPowersTheFunctionsOfTheStandardMachine) {
  rig::MachineRig m;
  const machine::ConfigModeChip& chip = m.chip();
  EXPECT_EQ(Functions(chip), (Powered{true, true, true}));
  const uint16_t base = chip.control->base();
  // Index port first, then the value at the next port; the value goes to whichever register was
  // selected last.
  auto ctl = [&](uint8_t index, uint8_t value) {
    m.plat().bus.Out8(base, index);
    m.plat().bus.Out8(uint16_t(base + 1), value);
  };
  struct Case {
    uint8_t index, value;
    Powered want;
  };
  // The rows share one machine, so order matters. kPower must return to 0x00 before the partial
  // rows, or all three functions would stay off; each partial value replaces the previous one, so
  // the function stopped before comes back.
  const Case cases[] = {{hw::ctl::kPower, 0x04, {false, false, false}},
                        {hw::ctl::kPower, 0x00, {true, true, true}},
                        {hw::ctl::kPartialPower0, hw::kPartialDac, {false, true, true}},
                        {hw::ctl::kPartialPower0, hw::kPartialFm, {true, false, true}},
                        {hw::ctl::kPartialPower0, hw::kPartialSb, {true, true, false}},
                        {hw::ctl::kPartialPower0, 0x00, {true, true, true}}};
  for (const Case& c : cases) {
    ctl(c.index, c.value);
    EXPECT_EQ(Functions(chip), c.want) << "register " << int(c.index) << " := " << int(c.value);
  }
}

}  // namespace
