// The default machine: the hardware of a PC with the sound chip and the three drivers.
#pragma once
#include <memory>
#include <string>

#include "machine/pc.h"

namespace machine {

// The SYSTEM.INI used when none is given.
std::string DefaultSystemIni();

// Builds (but does not boot) the standard PC from a SYSTEM.INI text.
std::unique_ptr<Pc> MakeStandardPc(const std::string& system_ini);

}  // namespace machine
