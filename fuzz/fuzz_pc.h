// What the whole-machine fuzzers share: the standard PC booted from a SYSTEM.INI (or a machine
// built by another route), ring-3 callers in its system VM and in DOS VMs that come and go,
// buffers in their memory, DOS programs' port traffic, power events, and budgets of steps and
// simulated time that keep each input short. Faults are not caught here: an escaped
// exception, a sanitizer report or a hang is what the fuzzer is looking for.
#pragma once
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/ring3_client.h"
#include "machine/standard_pc.h"
#include "platform/client_regs.h"
#include "shared/qfm3cv_api.h"
#include "vqfm3cv/core/driver.h"

namespace qfm3fuzz {

inline constexpr uint16_t kCallbackSegment = 0x4000, kCallbackOffset = 0x0100;
inline constexpr size_t kMaxDosVms = 3;
inline constexpr uint64_t kMaxRunUs = 100000;       // one step of idle time
inline constexpr uint64_t kMaxSimulatedUs = 1500000;  // per input

namespace api = shared::qfm3cv;
inline constexpr uint32_t kHeaderBytes = 64;  // a WAVEHDR (24 bytes) and room past it

// A ring-3 caller: its VM, its client and the buffers it owns, headers first.
struct Caller {
  uint32_t vm = 0;
  std::unique_ptr<machine::Ring3Client> client;
  std::vector<machine::Ring3Client::Far> buffers;
  uint32_t callbacks = 0;  // done callbacks its ring-3 code received

  static constexpr size_t kHeaders = 4;
  const machine::Ring3Client::Far& header(size_t i) const { return buffers[i % kHeaders]; }
  const machine::Ring3Client::Far& data(size_t i) const {
    return buffers[kHeaders + i % (buffers.size() - kHeaders)];
  }
  static uint32_t FarValue(const machine::Ring3Client::Far& f, uint32_t at = 0) {
    return uint32_t(f.segment) << 16 | uint16_t(f.offset + at);
  }
};

class FuzzPc {
 public:
  // The standard PC; with `wavetable` its chip has the wavetable processor, of the version given.
  explicit FuzzPc(const std::string& system_ini = machine::DefaultSystemIni(), bool wavetable = false,
                  uint8_t wavetable_version = 3);
  // A machine built elsewhere (another discovery route, other firmware), booted here.
  explicit FuzzPc(std::unique_ptr<machine::Pc> pc);
  ~FuzzPc();

  machine::Pc& pc() { return *pc_; }
  bool booted() const { return booted_; }
  // The hardware driver, or null when it did not load.
  vqfm3cv::Vqfm3cv* driver() const { return driver_; }
  uint32_t InstanceKey() const;
  uint16_t WssBase() const;
  uint8_t WssIrq() const;

  // Caller 0 is the system VM (protected mode); the others are DOS VMs, their programs in V86
  // mode or, under a DOS extender, in protected mode.
  size_t callers() const { return callers_.size(); }
  Caller& caller(size_t i) { return callers_[i % callers_.size()]; }
  // A new DOS VM with its caller, unless kMaxDosVms run or the VM could not be made.
  bool CreateDosVm(machine::Ring3Client::Mode mode = machine::Ring3Client::Mode::V86);
  // Ends a DOS VM (never the system VM).
  void EndDosVm(size_t i);
  // The codec's line unmasked or masked in a caller's VM, as its ring-3 driver sets it up.
  void SetLineMasked(Caller& c, bool masked);

  // A Power_Event to every driver (ESI: 1 suspend, 2 resume, 3 critical resume, others unknown).
  void PowerEvent(uint32_t event);
  // Power off and on under the drivers; with `resume` the critical resume that follows on a PC.
  void PowerCycle(bool resume);

  // One port access (byte or word, in or out) of a DOS VM, mostly to a port a DOS program may
  // touch: the PC's DMA and interrupt controllers, the functions' standard bases and wherever
  // the driver put them.
  void DosPortAccess(FuzzedDataProvider& in, uint32_t vm);
  // A DOS program on the Sound Blaster: its interrupt handler, a DSP reset, then DSP commands
  // with their operands, 8237 programming of a channel (mostly the driver's) for a buffer of its
  // memory, interrupt acknowledgements, status reads and waits, in the order the input gives.
  void SbProgram(FuzzedDataProvider& in, Caller& c);
  // A DOS program on the MPU-401: its MIDI routed to the synthesizer (API 41 from the system VM)
  // or not, the MPU reset and put in UART mode, then MIDI bytes and status reads.
  void MpuProgram(FuzzedDataProvider& in, Caller& c);
  // Power through the API (50, 53, 63) and through the platform (events, cycles).
  void PowerStep(FuzzedDataProvider& in, Caller& c);

  // Idle time within the input's budget; false once the budget is spent.
  bool Run(uint64_t us);
  bool TimeLeft() const { return simulated_us_ < kMaxSimulatedUs; }

  // API calls from a caller.
  platform::ClientRegs Call(Caller& c, uint16_t fn, platform::ClientRegs in = {}, uint16_t edx_high = 0);
  // Writes a WAVEHDR into header `h` of the caller for data buffer `b` and queues it (API 21).
  void QueueBuffer(Caller& c, size_t h, size_t b, uint32_t length, uint32_t flags, uint32_t loops);
  // Acquire, open with the done callback, full volume, start.
  void StartStream(Caller& c, uint32_t rate, uint32_t format);

 private:
  void Start();
  Caller MakeCaller(uint32_t vm, machine::Ring3Client::Mode mode);
  // Ring-3 code at a CS:IP of a VM that counts the done callbacks it receives and returns.
  void PlaceCallback(uint32_t vm, uint16_t segment, uint16_t offset);

  std::unique_ptr<machine::Pc> pc_;
  bool booted_ = false;
  vqfm3cv::Vqfm3cv* driver_ = nullptr;
  std::vector<Caller> callers_;
  std::vector<uint16_t> ports_;
  uint64_t simulated_us_ = 0;
};

// A SYSTEM.INI made of the drivers' keys in their sections, in any order and repeated, with
// values a user might write (the usual ones, others of the right kind, out of range, not numbers
// at all), comments and the three kinds of line end.
std::string ConsumeSystemIni(FuzzedDataProvider& in);

// A register value as a caller would pass one: raw, small, a pointer into one of its buffers,
// the instance key, the codec's base, a sample rate, all ones.
uint32_t ConsumeRegister(FuzzedDataProvider& in, FuzzPc& pc, Caller& c);
// A segment register: one of the caller's selectors or segments, or any value.
uint16_t ConsumeSegment(FuzzedDataProvider& in, Caller& c);

}  // namespace qfm3fuzz
