// SYSTEM.INI text through boot, then traffic through what the driver set up. The input's last
// byte picks the form: the rest of the input as the whole file, or a file made of the drivers'
// keys and values (a dictionary of them) followed by steps of DOS programs' port traffic. The
// standard PC is built from the text and booted; when the hardware driver came up, a short wave
// playback and a note on the synthesizer run through it, then the port traffic, then the machine
// shuts down. Whatever the text says, the machine must come up or refuse cleanly, and run and
// shut down without a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_pc.h"
#include "platform/client_regs.h"

namespace {

constexpr int kMaxSteps = 96;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool keys = in.ConsumeBool();
  const std::string ini = keys ? qfm3fuzz::ConsumeSystemIni(in) : in.ConsumeRemainingBytesAsString();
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
  pc.CreateDosVm();
  for (int step = 0; step < kMaxSteps && in.remaining_bytes() > 0 && pc.TimeLeft(); ++step) {
    qfm3fuzz::Caller& c = pc.caller(in.ConsumeIntegral<uint8_t>());
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
      case 0: pc.SbProgram(in, c); break;
      case 1: pc.MpuProgram(in, c); break;
      case 2: pc.Run(in.ConsumeIntegralInRange<uint64_t>(1, 20000)); break;
      case 3: pc.PowerStep(in, pc.caller(0)); break;
      default: pc.DosPortAccess(in, c.vm); break;
    }
  }
  pc.Run(5000);
  return 0;
}
