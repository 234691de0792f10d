// The ring-3 API entry: function number in client DX, 64 functions.
#pragma once
#include "platform/regs.h"

namespace vqfm3cv {

class Vqfm3cv;

// EBX = calling VM, EBP = its client register frame.
void ApiEntry(Vqfm3cv& d, platform::Regs& regs);

}  // namespace vqfm3cv
