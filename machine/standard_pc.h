// The default machine and the pieces it is made of: the sound chip in either of its legacy
// configurations, and the drivers.
#pragma once
#include <memory>
#include <string>

#include "hw/control_block.h"
#include "hw/first_gen_port.h"
#include "hw/isa_pnp_chip.h"
#include "machine/pc.h"

namespace machine {

// The SYSTEM.INI used when none is given.
std::string DefaultSystemIni();

// A chip of a later generation, configured through ISA plug-and-play registers: its control
// block follows the base the configuration gives it.
struct ConfigModeChip {
  hw::IsaPnpChip* pnp;
  hw::ControlBlock* control;
};
ConfigModeChip AddConfigModeChip(Pc& pc, uint8_t generation = 3);

// A first-generation chip behind its configuration port.
hw::FirstGenPort* AddFirstGenChip(Pc& pc);

// The three drivers, in the order the machine loads them (init order decides).
void AddDrivers(Pc& pc);

// Builds (but does not boot) the standard PC from a SYSTEM.INI text.
std::unique_ptr<Pc> MakeStandardPc(const std::string& system_ini);

}  // namespace machine
