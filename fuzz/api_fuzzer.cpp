// The hardware driver's ring-3 API as its callers drive it: the standard PC boots (with or without
// the wavetable processor), then the input is a sequence of API calls from the system VM and from
// DOS VMs that it creates and ends (their programs in V86 or in protected mode), with buffers and
// wave headers in the callers' memory, simulated time passing between them, power modes, power
// events and power cycles, and DOS programs on the Sound Blaster and the MPU-401 meanwhile.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_pc.h"
#include "platform/client_regs.h"

namespace {

using qfm3fuzz::Caller;
using qfm3fuzz::FuzzPc;
using platform::ClientRegs;

constexpr int kMaxSteps = 64;

enum Op : uint8_t {
  kCallAny,      // any function with registers from the input
  kCallWave,     // a wave-stream function (18..28)
  kCallSynth,    // a synthesizer function (29..41)
  kQueue,        // a WAVEHDR written and queued
  kStartStream,  // acquire, open, volume, start
  kShortMsg,
  kLongMsg,
  kWriteBuffer,  // bytes from the input into a buffer
  kRun,
  kReturnToVms,
  kCreateVm,
  kEndVm,
  kMaskLine,
  kPower,       // a power mode, state, event or cycle
  kSbProgram,   // a DOS program's DSP commands and 8237 programming
  kMpuProgram,  // a DOS program's MIDI, routed to the synthesizer or not
  kDosPort,     // one port access of a DOS program
  kOpCount,
};

ClientRegs ConsumeRegs(FuzzedDataProvider& in, FuzzPc& pc, Caller& c) {
  ClientRegs r{};
  r.eax = qfm3fuzz::ConsumeRegister(in, pc, c);
  r.ebx = qfm3fuzz::ConsumeRegister(in, pc, c);
  r.ecx = qfm3fuzz::ConsumeRegister(in, pc, c);
  r.esi = qfm3fuzz::ConsumeRegister(in, pc, c);
  r.edi = qfm3fuzz::ConsumeRegister(in, pc, c);
  r.es = qfm3fuzz::ConsumeSegment(in, c);
  r.ds = qfm3fuzz::ConsumeSegment(in, c);
  return r;
}

void Step(FuzzedDataProvider& in, FuzzPc& pc) {
  const auto op = Op(in.ConsumeIntegralInRange<int>(0, kOpCount - 1));
  Caller& c = pc.caller(in.ConsumeIntegral<uint8_t>());
  switch (op) {
    case kCallAny: {
      const auto fn = in.ConsumeIntegralInRange<uint16_t>(0, 63);
      const auto high = in.ConsumeIntegral<uint16_t>();
      pc.Call(c, fn, ConsumeRegs(in, pc, c), high);
      break;
    }
    case kCallWave:
      pc.Call(c, in.ConsumeIntegralInRange<uint16_t>(18, 28), ConsumeRegs(in, pc, c));
      break;
    case kCallSynth:
      pc.Call(c, in.ConsumeIntegralInRange<uint16_t>(29, 41), ConsumeRegs(in, pc, c));
      break;
    case kQueue: {
      const auto h = in.ConsumeIntegral<uint8_t>(), b = in.ConsumeIntegral<uint8_t>();
      const uint32_t size = c.data(b).size;
      const uint32_t length = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, size)
                                               : in.ConsumeIntegral<uint32_t>();
      const auto flags = in.ConsumeIntegral<uint8_t>();
      const auto loops = in.ConsumeIntegralInRange<uint32_t>(0, 4);
      pc.QueueBuffer(c, h, b, length, flags, loops);
      break;
    }
    case kStartStream: {
      const uint32_t rate = qfm3fuzz::ConsumeRegister(in, pc, c);
      pc.StartStream(c, rate, in.ConsumeIntegralInRange<uint32_t>(0, 4));
      break;
    }
    case kShortMsg: {
      ClientRegs r{};
      r.eax = in.ConsumeIntegral<uint32_t>();
      pc.Call(c, qfm3fuzz::api::kSynthShortMsg, r);
      break;
    }
    case kLongMsg: {
      const auto& buffer = c.data(in.ConsumeIntegral<uint8_t>());
      const auto bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 64));
      c.client->Write(buffer, bytes);
      ClientRegs r{};
      r.eax = Caller::FarValue(buffer);
      r.ebx = in.ConsumeBool() ? uint32_t(bytes.size()) : in.ConsumeIntegral<uint32_t>();
      pc.Call(c, qfm3fuzz::api::kSynthLongMsg, r);
      break;
    }
    case kWriteBuffer: {
      const auto& buffer = c.buffers[in.ConsumeIntegralInRange<size_t>(0, c.buffers.size() - 1)];
      const uint32_t at = in.ConsumeIntegralInRange<uint32_t>(0, buffer.size - 1);
      auto bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 256));
      bytes.resize(std::min<size_t>(bytes.size(), buffer.size - at));
      c.client->Write(buffer, bytes, at);
      break;
    }
    case kRun:
      pc.Run(in.ConsumeIntegralInRange<uint64_t>(1, qfm3fuzz::kMaxRunUs));
      break;
    case kReturnToVms:
      pc.pc().ReturnToVms();
      break;
    case kCreateVm:
      pc.CreateDosVm(in.ConsumeBool() ? machine::Ring3Client::Mode::Protected : machine::Ring3Client::Mode::V86);
      break;
    case kEndVm:
      pc.EndDosVm(in.ConsumeIntegral<uint8_t>());
      break;
    case kMaskLine:
      pc.SetLineMasked(c, in.ConsumeBool());
      break;
    case kPower:
      pc.PowerStep(in, c);
      break;
    case kSbProgram:
      pc.SbProgram(in, c);
      break;
    case kMpuProgram:
      pc.MpuProgram(in, c);
      break;
    case kDosPort:
      pc.DosPortAccess(in, c.vm);
      break;
    case kOpCount:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool wavetable = in.ConsumeBool();
  FuzzPc pc(machine::DefaultSystemIni(), wavetable, in.ConsumeIntegral<uint8_t>());
  if (!pc.booted() || !pc.driver()) __builtin_trap();  // the standard PC always boots
  for (int step = 0; step < kMaxSteps && in.remaining_bytes() > 0 && pc.TimeLeft(); ++step) Step(in, pc);
  pc.Run(10000);  // what the last calls left running plays on a little
  return 0;
}
