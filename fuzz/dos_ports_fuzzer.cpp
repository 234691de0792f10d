// Port traffic from DOS programs: VMs created from the input make byte and word accesses to every
// port the drivers trap or the machine decodes (the codec, the control registers, both DMA
// controllers and their page registers, the interrupt controllers, the FM, MPU-401 and Sound
// Blaster bases from the configuration), with time passing, VMs ending, and optionally the
// system VM's wave stream playing underneath.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_pc.h"
#include "vqfm3cv/core/instance.h"

namespace {

using qfm3fuzz::FuzzPc;

constexpr int kMaxSteps = 256;

std::vector<uint16_t> PortsOf(FuzzPc& pc) {
  std::vector<uint16_t> ports;
  auto range = [&ports](uint16_t base, uint16_t count) {
    if (base == 0 || base == 0xFFFF) return;
    for (uint16_t i = 0; i < count; ++i) ports.push_back(uint16_t(base + i));
  };
  range(0x00, 0x10);  // first 8237
  range(0xC0, 0x20);  // second 8237
  range(0x80, 0x10);  // page registers
  range(0x20, 2);     // 8259 pair
  range(0xA0, 2);
  range(0x530, 8);    // the codec and control registers where the standard configuration puts them
  range(0x370, 2);
  range(0x388, 4);
  range(0x330, 2);
  range(0x220, 0x10);
  if (vqfm3cv::Vqfm3cv* d = pc.driver()) {
    const vqfm3cv::DeviceInstance& inst = d->Instance(d->core.CurrentInstance);
    range(uint16_t(inst.WssBase), 8);
    range(uint16_t(inst.ControlBase), 2);
    range(uint16_t(inst.FmBase), 4);
    range(uint16_t(inst.MpuBase), 2);
    range(uint16_t(inst.SbBase), 0x10);
  }
  return ports;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  FuzzPc pc;
  if (!pc.booted() || !pc.driver()) __builtin_trap();
  const std::vector<uint16_t> ports = PortsOf(pc);
  if (in.ConsumeBool()) {
    // The system VM plays a looping buffer of whole frames while DOS programs poke around.
    qfm3fuzz::Caller& sys = pc.caller(0);
    pc.StartStream(sys, 22050, 3);
    pc.QueueBuffer(sys, 0, 1, 4096, 0x0C, 0xFFFFFFFF);
  }
  pc.CreateDosVm();
  for (int step = 0; step < kMaxSteps && in.remaining_bytes() > 0 && pc.TimeLeft(); ++step) {
    const uint8_t op = in.ConsumeIntegralInRange<uint8_t>(0, 9);
    const uint32_t vm = pc.caller(in.ConsumeIntegral<uint8_t>()).vm;
    const uint16_t port = in.ConsumeIntegralInRange<uint8_t>(0, 15) == 0
                              ? in.ConsumeIntegral<uint16_t>()
                              : ports[in.ConsumeIntegralInRange<size_t>(0, ports.size() - 1)];
    auto& m = pc.pc();
    switch (op) {
      case 0: case 1: m.DosOut(vm, port, in.ConsumeIntegral<uint8_t>()); break;
      case 2: case 3: m.DosIn(vm, port); break;
      case 4: m.DosOutW(vm, port, in.ConsumeIntegral<uint16_t>()); break;
      case 5: m.DosInW(vm, port); break;
      case 6: pc.Run(in.ConsumeIntegralInRange<uint64_t>(1, 20000)); break;
      case 7: m.ReturnToVms(); break;
      case 8: pc.CreateDosVm(); break;
      case 9: pc.EndDosVm(in.ConsumeIntegral<uint8_t>()); break;
    }
  }
  pc.Run(5000);
  return 0;
}
