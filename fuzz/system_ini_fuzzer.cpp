// SYSTEM.INI text through boot: the input is the whole file. The standard PC is built from it and
// booted; when the hardware driver came up, a short wave playback and a note on the synthesizer
// run through it, then the machine shuts down. Whatever the text says, the machine must come up
// or refuse cleanly, and run and shut down without a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_pc.h"
#include "platform/client_regs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string ini(reinterpret_cast<const char*>(data), size);
  qfm3fuzz::FuzzPc pc(ini);
  if (!pc.booted() || !pc.driver()) return 0;
  qfm3fuzz::Caller& sys = pc.caller(0);
  pc.StartStream(sys, 22050, 3);
  pc.QueueBuffer(sys, 0, 1, 4096, 0, 1);
  platform::ClientRegs r{};
  r.ecx = pc.InstanceKey();
  pc.Call(sys, qfm3fuzz::api::kSynthOpen, r);
  pc.Call(sys, qfm3fuzz::api::kSynthStart, r);
  r.eax = 0x7F3C90;  // note on, middle C
  pc.Call(sys, qfm3fuzz::api::kSynthShortMsg, r);
  pc.Run(30000);
  return 0;
}
