// Port traffic from DOS programs: VMs created from the input make byte and word accesses to every
// port the drivers trap or the machine decodes (the codec, the control registers, both DMA
// controllers and their page registers, the interrupt controllers, the FM, MPU-401 and Sound
// Blaster bases from the configuration), run DSP command streams with their 8237 programming and
// MIDI on the MPU-401 (routed to the synthesizer by API 41 or not), with time passing, VMs
// ending, power events and cycles (with or without the wavetable processor), and optionally the
// system VM's wave stream playing underneath.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_pc.h"

namespace {

constexpr int kMaxSteps = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool wavetable = in.ConsumeBool();
  qfm3fuzz::FuzzPc pc(machine::DefaultSystemIni(), wavetable, in.ConsumeIntegral<uint8_t>());
  if (!pc.booted() || !pc.driver()) __builtin_trap();
  if (in.ConsumeBool()) {
    // The system VM plays a looping buffer of whole frames while DOS programs poke around.
    qfm3fuzz::Caller& sys = pc.caller(0);
    pc.StartStream(sys, 22050, 3);
    pc.QueueBuffer(sys, 0, 1, 4096, 0x0C, 0xFFFFFFFF);
  }
  pc.CreateDosVm();
  for (int step = 0; step < kMaxSteps && in.remaining_bytes() > 0 && pc.TimeLeft(); ++step) {
    const uint8_t op = in.ConsumeIntegralInRange<uint8_t>(0, 15);
    qfm3fuzz::Caller& c = pc.caller(in.ConsumeIntegral<uint8_t>());
    auto& m = pc.pc();
    switch (op) {
      case 10: pc.Run(in.ConsumeIntegralInRange<uint64_t>(1, 20000)); break;
      case 11: m.ReturnToVms(); break;
      case 12: pc.CreateDosVm(); break;
      case 13: pc.EndDosVm(in.ConsumeIntegral<uint8_t>()); break;
      case 14: {
        const uint8_t program = in.ConsumeIntegralInRange<uint8_t>(0, 2);
        if (program == 0) pc.SbProgram(in, c);
        if (program == 1) pc.MpuProgram(in, c);
        if (program == 2) pc.PowerStep(in, pc.caller(0));
        break;
      }
      case 15: pc.PowerEvent(in.ConsumeIntegralInRange<uint32_t>(1, 3)); break;
      default: pc.DosPortAccess(in, c.vm); break;
    }
  }
  pc.Run(5000);
  return 0;
}
