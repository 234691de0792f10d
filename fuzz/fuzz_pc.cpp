/*
 * Turns fuzzer bytes into activity on a simulated PC that may have the vqfm3cv driver loaded. A
 * boot fills the list of callers, whose first entry is the system VM and whose later ones are DOS
 * VMs, and the list of ports worth touching. The step methods then act for one caller, either
 * through raw port reads and writes or through register calls into the driver, while simulated
 * time advances under one shared budget. The free functions at the end produce system.ini text for
 * a machine and register or segment values for calls. Results are mostly dropped, since the steps
 * exist to push the machine through states rather than to check answers.
 */
#include "fuzz/fuzz_pc.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "hw/wtp.h"
#include "machine/dos_program.h"
#include "platform/control_messages.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/regs.h"
#include "platform/vmm.h"
#include "platform/vpicd.h"
#include "vqfm3cv/core/instance.h"

namespace qfm3fuzz {

namespace {
// Buffer sizes per caller after the headers: small ones for odd lengths, one of a whole segment.
constexpr uint32_t kDataSizes[] = {256, 4096, 16384, 0x10000};
// Common sample rates, then 0, 1 and 100000 as extremes. ConsumeRegister draws from this table for
// whatever register it fills, not just for one that holds a rate.
constexpr uint32_t kRates[] = {5510, 8000, 11025, 22050, 32000, 44100, 48000, 0, 1, 100000};

// The DSP's commands: the first byte (with the low nibble free where `range` is set), how many
// bytes the command takes with its operands, and how many it answers on the data port.
struct DspCommand {
  // The count in `bytes` includes the command byte itself, so {0x14, 3, 0} means 0x14 followed by
  // two operands. SbProgram's operand loop therefore starts at 1.
  uint8_t code, bytes, replies;
  bool range;
};
// An entry with `range` set needs a zero low nibble in its code, because SbProgram ORs a random
// nibble into it: 0xB0 with 6 is sent as 0xB6. Picks are uniform, so adding an entry makes the
// others a little rarer.
constexpr DspCommand kDspCommands[] = {
    {0x10, 2, 0, false}, {0x14, 3, 0, false}, {0x1C, 1, 0, false}, {0x40, 2, 0, false}, {0x48, 3, 0, false},
    {0x80, 3, 0, false}, {0x90, 1, 0, false}, {0x91, 1, 0, false}, {0xD0, 1, 0, false}, {0xD1, 1, 0, false},
    {0xD3, 1, 0, false}, {0xD4, 1, 0, false}, {0xD8, 1, 1, false}, {0xDA, 1, 0, false}, {0xE1, 1, 2, false},
    {0x74, 3, 0, false}, {0x75, 3, 0, false}, {0x7D, 1, 0, false}, {0xE0, 2, 1, false}, {0xE2, 2, 0, false},
    {0xE4, 2, 0, false}, {0xE8, 1, 1, false}, {0xF2, 1, 0, false}, {0xF8, 1, 1, false}, {0x38, 2, 0, false},
    {0x30, 1, 0, false}, {0x31, 1, 0, false}, {0x34, 1, 0, false}, {0x35, 1, 0, false}, {0x36, 1, 0, false},
    {0x37, 1, 0, false}, {0x16, 3, 0, false}, {0x17, 3, 0, false}, {0x1F, 1, 0, false}, {0x20, 1, 1, false},
    {0x24, 3, 0, false}, {0x2C, 1, 0, false}, {0x76, 3, 0, false}, {0x77, 3, 0, false}, {0x7F, 1, 0, false},
    {0xA0, 1, 0, false}, {0xA8, 1, 0, false}, {0x41, 3, 0, false}, {0x42, 3, 0, false}, {0xB0, 4, 0, true},
    {0xC0, 4, 0, true},  {0xD5, 1, 0, false}, {0xD6, 1, 0, false}, {0xD9, 1, 0, false},
};
// 8237 mode bytes a DOS program writes: single and auto-initialized, read (playback) and write.
constexpr uint8_t kDmaModes[] = {0x48, 0x58, 0x44, 0x54, 0x08, 0x88};
// Power_Event codes: suspend, resume, critical resume, and ones the drivers do not know.
constexpr uint32_t kPowerEvents[] = {1, 2, 3, 1, 2, 3, 0, 4, 0xFFFFFFFF};

// The array size is deduced, so a table can grow without touching its callers. The range is
// inclusive, hence N - 1, and the element comes back as a copy.
template <class T, size_t N>
T Pick(FuzzedDataProvider& in, const T (&table)[N]) {
  return table[in.ConsumeIntegralInRange<size_t>(0, N - 1)];
}

}  // namespace

// The order matters: the chip is added and configured first, the drivers next, and Start boots
// last, so that the boot already finds the chosen hardware.
FuzzPc::FuzzPc(const std::string& system_ini, bool wavetable, uint8_t wavetable_version)
    : pc_(std::make_unique<machine::Pc>(system_ini)) {
  const machine::ConfigModeChip chip = machine::AddConfigModeChip(*pc_);
  if (wavetable) {
    // The versions the driver tells apart, and one it does not know.
    static constexpr std::array<uint8_t, 3> kVersions[] = {{1, 2, 2}, {1, 2, 3}, {1, 2, 4}, {2, 0, 0}, {1, 2, 5}};
    // Any version byte is valid because it wraps over the five entries: 7 % 5 = 2 selects {1, 2,
    // 4}.
    chip.wtp->set_absent(false);
    chip.wtp->set_version(kVersions[wavetable_version % std::size(kVersions)]);
  }
  machine::AddDrivers(*pc_);
  Start();
}

// Takes ownership of a machine that was set up elsewhere but not yet booted, since Start boots it.
// Chip and drivers have to be added beforehand; nothing is added here.
FuzzPc::FuzzPc(std::unique_ptr<machine::Pc> pc) : pc_(std::move(pc)) { Start(); }

// Runs once, from either constructor. If the boot fails, the method returns before adding a caller
// or a port, so code that uses callers_[0] depends on a successful boot.
void FuzzPc::Start() {
  booted_ = pc_->Boot();
  if (!booted_) return;
  // The pointer may be null when the machine has no such driver. The accessors below then return
  // fixed defaults, and Call hands its registers back untouched.
  driver_ = static_cast<vqfm3cv::Vqfm3cv*>(pc_->driver(vqfm3cv::kDeviceId));
  // The system VM has to stay at index 0: EndDosVm never removes that entry, and MpuProgram makes
  // its driver calls through it.
  callers_.push_back(MakeCaller(pc_->vmm().sys_vm(), machine::Ring3Client::Mode::Protected));
  auto range = [this](uint16_t base, uint16_t count) {
    if (base == 0 || base == 0xFFFF) return;
    for (uint16_t i = 0; i < count; ++i) ports_.push_back(uint16_t(base + i));
  };
  range(0x00, 0x10);  // first 8237
  range(0xC0, 0x20);  // second 8237
  range(0x80, 0x10);  // page registers
  range(0x20, 2);     // 8259 pair
  range(0xA0, 2);
  range(0x530, 8);  // the functions where the standard configuration puts them
  range(0x370, 2);
  range(0x388, 4);
  range(0x330, 2);
  range(0x220, 0x10);
  range(0xF86, 2);  // the first-generation configuration port
  // Adds the addresses the current instance holds right after boot; they are not read again later.
  // Duplicates are kept, so if WssBase is 0x530 those eight ports are listed twice and drawn twice
  // as often.
  if (driver_) {
    const vqfm3cv::DeviceInstance& inst = driver_->Instance(driver_->core.CurrentInstance);
    range(uint16_t(inst.WssBase), 8);
    range(uint16_t(inst.ControlBase), 2);
    range(uint16_t(inst.FmBase), 8);  // the wavetable processor at +6
    range(uint16_t(inst.MpuBase), 2);
    range(uint16_t(inst.SbBase), 0x10);
  }
}

// Ends the DOS VMs first, while the machine is still running, and shuts it down last. EndDosVm(1)
// removes one caller whenever there are at least two (with three callers, 1 + 1 % 2 = 2), so the
// loop comes to an end. After a failed boot there is nothing to undo.
FuzzPc::~FuzzPc() {
  if (!booted_) return;
  while (callers_.size() > 1) EndDosVm(1);
  pc_->Shutdown();
}

// Builds the caller but does not add it to callers_; that is left to Start and CreateDosVm.
Caller FuzzPc::MakeCaller(uint32_t vm, machine::Ring3Client::Mode mode) {
  Caller c;
  c.vm = vm;
  auto& vmm = pc_->vmm();
  if (mode == machine::Ring3Client::Mode::Protected && vm != vmm.sys_vm()) {
    // A DOS extender's program runs on a stack of its own selector: the DOS stack's 64 KB.
    platform::ClientRegs& client = vmm.Client(vm);
    // The new selector covers the same memory as the real-mode stack, from ss * 16 above the VM's
    // V86 base with a limit of 0xFFFF: ss 0x1234 gives an offset of 0x12340. The stack pointer can
    // thus stay as it is. If the allocation returns 0, the old ss remains.
    if (const uint16_t stack = vmm.AllocateLdtSelector(vm, vmm.V86Base(vm) + uint32_t(client.ss) * 16, 0xFFFF))
      client.ss = stack;
  }
  c.client = std::make_unique<machine::Ring3Client>(*pc_, vm, mode);
  // Headers go in first and data buffers after them, so the index alone tells the two apart.
  // ConsumeRegister and ConsumeSegment draw from the whole list, headers included.
  for (size_t i = 0; i < Caller::kHeaders; ++i) c.buffers.push_back(c.client->Alloc(kHeaderBytes));
  for (uint32_t size : kDataSizes) c.buffers.push_back(c.client->Alloc(size));
  // Registers the fixed address that StartStream later passes as its done callback, so the code is
  // in place before a stream can be opened.
  PlaceCallback(vm, kCallbackSegment, kCallbackOffset);
  return c;
}

// The handler keeps the VM's number and looks the caller up on each call. A pointer to the Caller
// would break, because callers_ moves its elements when it grows or when an entry is erased.
void FuzzPc::PlaceCallback(uint32_t vm, uint16_t segment, uint16_t offset) {
  pc_->vmm().RegisterRing3Code(vm, segment, offset, [this, vm](uint32_t) {
    for (Caller& other : callers_)
      if (other.vm == vm) ++other.callbacks;
  });
}

// Read afresh on every call, so a change of the current instance takes effect at once. Without a
// driver the key is 0.
uint32_t FuzzPc::InstanceKey() const {
  return driver_ ? uint32_t(driver_->Instance(driver_->core.CurrentInstance).InstanceKey) : 0;
}
uint16_t FuzzPc::WssBase() const {
  return driver_ ? uint16_t(driver_->Instance(driver_->core.CurrentInstance).WssBase) : 0x530;
}
// Returns 0 when there is no driver; SetLineMasked takes 0 to mean that there is no line to mask.
uint8_t FuzzPc::WssIrq() const {
  return driver_ ? uint8_t(driver_->Instance(driver_->core.CurrentInstance).WssIrq) : 0;
}

bool FuzzPc::CreateDosVm(machine::Ring3Client::Mode mode) {
  // The list also counts the system VM, so the comparison with > allows exactly kMaxDosVms DOS
  // VMs. With a limit of 2, sizes 1 and 2 pass and size 3 is refused.
  if (!booted_ || callers_.size() > kMaxDosVms) return false;
  const uint32_t vm = pc_->CreateVm();
  if (!vm) return false;
  // Growing the vector can move its elements, so a Caller reference taken earlier must not be used
  // after this.
  callers_.push_back(MakeCaller(vm, mode));
  return true;
}

// Accepts any index and wraps it over the DOS VMs, skipping the system VM: with four callers, i =
// 5 gives 1 + 5 % 3 = 3. With just the system VM left it does nothing.
void FuzzPc::EndDosVm(size_t i) {
  if (callers_.size() < 2) return;
  const size_t at = 1 + i % (callers_.size() - 1);
  // The number is copied because the entry is erased before EndVm runs. In that order the caller's
  // client is destroyed while its VM still exists.
  const uint32_t vm = callers_[at].vm;
  callers_.erase(callers_.begin() + long(at));
  pc_->EndVm(vm);
}

void FuzzPc::SetLineMasked(Caller& c, bool masked) {
  const uint8_t irq = WssIrq();
  if (irq && irq < 16) pc_->plat().vpicd.SetVirtualMask(c.vm, irq, masked);
}

void FuzzPc::PowerEvent(uint32_t event) {
  platform::Regs in;
  in.esi = event;
  pc_->SendMessage(platform::msg::kPowerEvent, in);
}

// With `resume` false the power loss is not followed by any message from here; with true a
// critical resume (event 3) comes directly after it.
void FuzzPc::PowerCycle(bool resume) {
  pc_->PowerCycle();
  if (resume) PowerEvent(3);
}

// Performs one access. Byte writes and byte reads each take two of the six draws, word writes and
// word reads one each.
void FuzzPc::DosPortAccess(FuzzedDataProvider& in, uint32_t vm) {
  const uint8_t op = in.ConsumeIntegralInRange<uint8_t>(0, 5);
  // About one access in 16 goes to an arbitrary port, and so does every access if the list is
  // empty; the rest go to a listed port.
  const uint16_t port = ports_.empty() || in.ConsumeIntegralInRange<uint8_t>(0, 15) == 0
                            ? in.ConsumeIntegral<uint16_t>()
                            : ports_[in.ConsumeIntegralInRange<size_t>(0, ports_.size() - 1)];
  switch (op) {
    case 0: case 1: pc_->DosOut(vm, port, in.ConsumeIntegral<uint8_t>()); break;
    case 2: case 3: pc_->DosIn(vm, port); break;
    case 4: pc_->DosOutW(vm, port, in.ConsumeIntegral<uint16_t>()); break;
    default: pc_->DosInW(vm, port); break;
  }
}

// Plays a DOS program that drives the Sound Blaster side: an optional interrupt handler, an
// optional reset, then up to 16 mixed steps. The DMA channel and address steps are independent of
// the DSP commands, so a transfer may start with or without a matching 8237 setup.
void FuzzPc::SbProgram(FuzzedDataProvider& in, Caller& c) {
  uint16_t base = 0x220;
  int channel = 1, irq = 5;
  if (driver_) {
    const vqfm3cv::DeviceInstance& inst = driver_->Instance(driver_->core.CurrentInstance);
    if (inst.SbBase) base = uint16_t(inst.SbBase);
    // Channel 4 is the cascade between the two 8237s and cannot carry a transfer, so the default
    // of 1 stays in that case.
    if (inst.SbDma < 8 && inst.SbDma != 4) channel = inst.SbDma;
    // An interrupt number outside 0 to 15 becomes -1, which turns off the handler installation
    // below.
    irq = inst.SbIrq < 16 ? inst.SbIrq : -1;
  }
  const uint32_t vm = c.vm;
  if (irq >= 0 && in.ConsumeBool()) {
    // The program's interrupt handler acknowledges the DSP's interrupt, 8-bit or 16-bit.
    const uint16_t ack = uint16_t(base + (in.ConsumeBool() ? 0xE : 0xF));
    // The handler outlives this method and may run during any later step, so it holds the VM
    // number and port by value.
    machine::InstallDosIrqHandler(*pc_, vm, irq, [this, vm, ack] { pc_->DosIn(vm, ack); });
  }
  auto out = [this, vm](uint16_t port, uint8_t value) { pc_->DosOut(vm, port, value); };
  auto dsp = [this, vm, base](uint8_t value) {
    pc_->DosIn(vm, uint16_t(base + 0xC));  // the write status a program polls first
    pc_->DosOut(vm, uint16_t(base + 0xC), value);
  };
  // The usual DSP reset: 1 and then 0 on the reset port with time in between, followed by reads of
  // the status and data ports for the answer. The answer is not checked, so the steps go on
  // whatever it is.
  if (in.ConsumeBool()) {
    out(uint16_t(base + 6), 1);
    Run(10);
    out(uint16_t(base + 6), 0);
    Run(100);
    pc_->DosIn(vm, uint16_t(base + 0xE));
    pc_->DosIn(vm, uint16_t(base + 0xA));
  }
  const int steps = in.ConsumeIntegralInRange<int>(1, 16);
  // An exhausted provider returns the lowest value of a range, which would select case 0 each
  // time; stopping here avoids padding the run with repeated commands.
  for (int i = 0; i < steps && in.remaining_bytes() > 0; ++i) {
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
      case 0: case 1: case 2: {
        // Pick returns a temporary, and binding it to a const reference keeps it alive until the
        // end of this case.
        const DspCommand& cmd = Pick(in, kDspCommands);
        dsp(uint8_t(cmd.code | (cmd.range ? in.ConsumeIntegralInRange<uint8_t>(0, 15) : 0)));
        for (int k = 1; k < cmd.bytes; ++k) {
          // Lengths are mostly small, so that transfers end and interrupt within the budget.
          dsp(in.ConsumeBool() ? in.ConsumeIntegralInRange<uint8_t>(0, 7) : in.ConsumeIntegral<uint8_t>());
        }
        // Each reply is fetched as a program would do it, status port first and data port second.
        // Both values are dropped.
        for (int k = 0; k < cmd.replies; ++k) {
          pc_->DosIn(vm, uint16_t(base + 0xE));
          pc_->DosIn(vm, uint16_t(base + 0xA));
        }
        break;
      }
      case 3: {
        // The program's own buffer, as a real-mode address.
        const auto& buffer = c.data(in.ConsumeIntegral<uint8_t>());
        const uint32_t address = uint32_t(buffer.segment) * 16 + buffer.offset;
        // Three draws in four use the channel the driver is configured for, so that DSP and DMA
        // often match; the rest pick any of the eight channels.
        const int ch = in.ConsumeIntegralInRange<int>(0, 3) ? channel : in.ConsumeIntegralInRange<int>(0, 7);
        // At least one unit and at most the buffer's size, capped at 0x10000, so a count of zero
        // never reaches DmaProgramSteps.
        const uint32_t units = in.ConsumeIntegralInRange<uint32_t>(1, std::min<uint32_t>(buffer.size, 0x10000));
        const auto steps8237 = machine::DmaProgramSteps(ch, address, units, Pick(in, kDmaModes));
        for (const machine::PortStep& s : steps8237) out(s.port, s.value);
        break;
      }
      case 4: Run(in.ConsumeIntegralInRange<uint64_t>(1, 20000)); break;
      case 5: pc_->DosIn(vm, uint16_t(base + in.ConsumeIntegralInRange<uint8_t>(0, 15))); break;
      case 6: out(uint16_t(base + in.ConsumeIntegralInRange<uint8_t>(0, 15)), in.ConsumeIntegral<uint8_t>()); break;
      default: pc_->DosIn(vm, uint16_t(base + 0xE)); break;  // the interrupt's acknowledgement
    }
  }
}

// Plays a DOS program that sends MIDI bytes to the MPU ports, optionally after the system VM has
// changed where the driver routes that output.
void FuzzPc::MpuProgram(FuzzedDataProvider& in, Caller& c) {
  uint16_t base = 0x330;
  if (driver_) {
    const vqfm3cv::DeviceInstance& inst = driver_->Instance(driver_->core.CurrentInstance);
    if (inst.MpuBase) base = uint16_t(inst.MpuBase);
  }
  if (in.ConsumeBool()) {
    // These calls come from the system VM even when `c` is a DOS VM. Call takes the registers by
    // value and its result is ignored, so the instance key in ecx serves all three calls.
    Caller& sys = callers_[0];
    platform::ClientRegs r{};
    r.ecx = InstanceKey();
    if (in.ConsumeBool()) {
      Call(sys, api::kSynthOpen, r);
      Call(sys, api::kSynthStart, r);
    }
    r.eax = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 2) : in.ConsumeIntegral<uint32_t>();
    Call(sys, api::kSynthSetMpuOutMode, r);
  }
  const uint32_t vm = c.vm;
  // On the command port 0xFF resets an MPU-401 and 0x3F switches it to UART mode. The read after
  // each one takes the acknowledgement byte off the data port.
  if (in.ConsumeBool()) {
    pc_->DosOut(vm, uint16_t(base + 1), 0xFF);
    pc_->DosIn(vm, base);
    pc_->DosOut(vm, uint16_t(base + 1), 0x3F);
    pc_->DosIn(vm, base);
  }
  // The provider returns fewer bytes than asked for when the input runs short, possibly none. The
  // status read before each byte imitates polling but does not hold the write back.
  const auto bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 128));
  for (uint8_t b : bytes) {
    pc_->DosIn(vm, uint16_t(base + 1));
    pc_->DosOut(vm, base, b);
  }
  if (in.ConsumeBool()) pc_->DosOut(vm, uint16_t(base + 1), in.ConsumeIntegral<uint8_t>());
  pc_->DosIn(vm, base);
}

void FuzzPc::PowerStep(FuzzedDataProvider& in, Caller& c) {
  // Shared by the two calls that take a power mode. Small values are favoured but full 32-bit ones
  // occur too; a drawn -1 arrives as 0xFFFFFFFF. Seven calls in eight carry the real instance key,
  // so that most get past a key check.
  auto mode_call = [&](uint16_t fn) {
    platform::ClientRegs r{};
    r.eax = in.ConsumeBool() ? uint32_t(in.ConsumeIntegralInRange<int32_t>(-1, 6)) : in.ConsumeIntegral<uint32_t>();
    r.ebx = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 2000) : in.ConsumeIntegral<uint32_t>();
    r.ecx = in.ConsumeIntegralInRange<int>(0, 7) ? InstanceKey() : in.ConsumeIntegral<uint32_t>();
    Call(c, fn, r);
  };
  switch (in.ConsumeIntegralInRange<int>(0, 6)) {
    case 0: PowerEvent(Pick(in, kPowerEvents)); break;
    case 1:  // suspend, a while asleep, resume
      PowerEvent(1);
      Run(in.ConsumeIntegralInRange<uint64_t>(0, 20000));
      PowerEvent(in.ConsumeBool() ? 2 : 3);
      break;
    case 2: PowerCycle(in.ConsumeBool()); break;
    case 3:  // suspend, the power lost meanwhile, critical resume
      PowerEvent(1);
      PowerCycle(true);
      break;
    case 4: mode_call(api::kSetPowerMode); break;
    case 5: mode_call(api::kStorePowerMode); break;
    default: {
      platform::ClientRegs r{};
      r.eax = in.ConsumeIntegralInRange<uint32_t>(0, 4);
      r.ecx = InstanceKey();
      Call(c, api::kGetPowerState, r);
      break;
    }
  }
}

// Grants the smallest of the request, the limit per call and what is left of the total budget.
// With 100 us left, a request for 500 runs 100. The inner min keeps the unsigned subtraction from
// wrapping. False means that no time passed, because the budget is spent or the request was 0.
bool FuzzPc::Run(uint64_t us) {
  us = std::min({us, kMaxRunUs, kMaxSimulatedUs - std::min(simulated_us_, kMaxSimulatedUs)});
  if (us == 0) return false;
  simulated_us_ += us;
  pc_->RunFor(us);
  return true;
}

// For a stream open, eax holds the callback as segment:offset, so 0x12345678 registers code at
// 0x1234:0x5678 before the call is made. Without a driver the input registers come back unchanged.
platform::ClientRegs FuzzPc::Call(Caller& c, uint16_t fn, platform::ClientRegs in, uint16_t edx_high) {
  if (!driver_) return in;
  // A ring-3 driver's done callback is code of its own: whatever address it passes holds some.
  if (fn == api::kStreamOpen && in.eax) PlaceCallback(c.vm, uint16_t(in.eax >> 16), uint16_t(in.eax));
  return c.client->Call(fn, in, edx_high);
}

// Clears the whole header before filling it, so no state from an earlier use of the same header
// survives. The length is written as given and is not compared with the size of the data buffer.
void FuzzPc::QueueBuffer(Caller& c, size_t h, size_t b, uint32_t length, uint32_t flags, uint32_t loops) {
  const auto& header = c.header(h);
  const auto& data = c.data(b);
  auto& mem = pc_->memory();
  mem.Fill(header.linear, 0, kHeaderBytes);
  mem.Write32(header.linear + api::kWaveHdrLength, length);
  mem.Write32(header.linear + api::kWaveHdrFlags, flags);
  mem.Write32(header.linear + api::kWaveHdrLoops, loops);
  platform::ClientRegs in{};
  in.eax = Caller::FarValue(header);
  in.ebx = Caller::FarValue(data);
  in.ecx = InstanceKey();
  Call(c, api::kStreamAddBuffer, in);
}

// Runs the whole playback sequence: unmask the interrupt line, acquire the wave-out resource, open
// with the callback, set the volume, start. The return values are ignored, so a refused step does
// not stop the later ones. Registers are cleared between calls so that none carries over.
void FuzzPc::StartStream(Caller& c, uint32_t rate, uint32_t format) {
  SetLineMasked(c, false);
  platform::ClientRegs in{};
  in.eax = WssBase();
  in.ebx = api::kResWaveOut;
  Call(c, api::kAcquire, in);
  in = {};
  in.eax = uint32_t(kCallbackSegment) << 16 | kCallbackOffset;
  Call(c, api::kStreamOpen, in);
  in = {};
  in.eax = 0xFFFFFFFF;
  Call(c, api::kStreamSetVolume, in);
  in = {};
  in.eax = rate;
  in.ebx = format;
  in.ecx = InstanceKey();
  Call(c, api::kStreamStart, in);
}

namespace {

// Selects the kind of plausible value ConsumeIniValue generates for a key.
enum class IniKind : uint8_t { kBase, kIrq, kDma, kBool, kNumber };
struct IniKey {
  const char* section;
  const char* key;
  IniKind kind;
};
// The first entry's section doubles as the wrong section that ConsumeSystemIni puts some keys
// under, so moving that entry changes which keys get misplaced.
constexpr IniKey kIniKeys[] = {
    {"QFM3CV.DRV", "WSSAddress", IniKind::kBase},     {"QFM3CV.DRV", "WSSInterrupt", IniKind::kIrq},
    {"QFM3CV.DRV", "WSSDMADAC", IniKind::kDma},       {"QFM3CV.DRV", "WSSDMAADC", IniKind::kDma},
    {"QFM3CV.DRV", "QFMEnable", IniKind::kBool},      {"QFM3CV.DRV", "MPUEnable", IniKind::kBool},
    {"QFM3CV.DRV", "MPUAddress", IniKind::kBase},     {"QFM3CV.DRV", "MPUInterrupt", IniKind::kIrq},
    {"QFM3CV.DRV", "SBEnable", IniKind::kBool},       {"QFM3CV.DRV", "SBAddress", IniKind::kBase},
    {"QFM3CV.DRV", "SBInterrupt", IniKind::kIrq},     {"QFM3CV.DRV", "SBDMA", IniKind::kDma},
    {"QFM3CV.DRV", "GamePortEnable", IniKind::kBool}, {"QFM3CV.DRV", "CVxControlAddress", IniKind::kBase},
    {"QFM3CV.DRV", "TonegenMPUOutMode", IniKind::kNumber}, {"QFM3CV.DRV", "TonegenRate", IniKind::kNumber},
    {"QFM3CV.DRV", "TonegenVoices", IniKind::kNumber},     {"QFM3CV.DRV", "TonegenEffect", IniKind::kNumber},
    {"TAVREN", "ZVPort", IniKind::kNumber},           {"TAVREN", "CPLMPUBoth", IniKind::kNumber},
    {"TAVREN", "ForceCV2", IniKind::kNumber},         {"TAVREN", "ForceCV3A", IniKind::kNumber},
    {"TAVREN", "OnlyFM", IniKind::kNumber},           {"TAVREN", "HookService", IniKind::kNumber},
    {"TAVREN", "PowerMuteTime", IniKind::kNumber},    {"TAVREN", "Enable3DBox", IniKind::kNumber},
    {"TAVREN", "Level1Partial", IniKind::kNumber},    {"TAVREN", "DelFM", IniKind::kNumber},
    {"TAVREN", "DelMPU", IniKind::kNumber},           {"TAVREN", "DelTonegen", IniKind::kNumber},
    {"TAVREN", "EnableSRS", IniKind::kNumber},        {"TAVREN", "MIC20db", IniKind::kNumber},
    {"TAVREN", "3DWideLRDisable", IniKind::kNumber},  {"TAVREN", "VolumeToLinear", IniKind::kNumber},
    {"TAVREN", "MicLRMute", IniKind::kNumber},        {"TAVREN", "EnableWXJSerialPM", IniKind::kNumber},
    {"FDMA", "PlaybackDisabled", IniKind::kNumber},   {"FDMA", "CaptureDisabled", IniKind::kNumber},
};
// Usual port bases mixed with ones that collide with system ports, sit at the top of the port
// range or, like 0x10000, no longer fit in 16 bits.
constexpr uint32_t kIniBases[] = {0x220, 0x240, 0x530, 0x604, 0x608, 0xE80, 0xF40, 0x330, 0x332, 0x300,
                                  0x370, 0x388, 0x201, 0,     0x20,  0x80,  0xFFFF, 0xFFF8, 0xF86, 0x10000};
constexpr uint32_t kIniNumbers[] = {0,  1,  2,  3,  4,   5,     7,     9,     10,    11,
                                    15, 16, 24, 32, 33, 150, 11025, 22050, 44100, 48000};
// Positions matter: entries 1 to 6 are the boolean words that ConsumeIniValue picks for kBool. The
// others test parsing, such as a number too large for 32 bits, a hex prefix and inner spaces.
const char* const kIniWords[] = {"", "true", "false", "yes", "no", "on", "off", "abc", "-1", "0x530", "99999999999",
                                 " 5 ", "1 2", "+3"};

// Half of the draws ignore the key's kind and give an odd word, any signed number or random text
// of up to 12 characters; the other half fall through to a value that suits the kind.
std::string ConsumeIniValue(FuzzedDataProvider& in, IniKind kind) {
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0: return kIniWords[in.ConsumeIntegralInRange<size_t>(0, std::size(kIniWords) - 1)];
    case 1: return std::to_string(in.ConsumeIntegral<int32_t>());
    case 2: return in.ConsumeRandomLengthString(12);
    default: break;
  }
  switch (kind) {
    case IniKind::kBase:
      // The sum is unsigned, so base 0 with an offset of -8 is written as 4294967288, while 0x220
      // with -8 gives 536.
      return std::to_string(Pick(in, kIniBases) + (in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<int>(-8, 8)));
    // The upper bound is one past the last interrupt line, 15, and the DMA bound of 8 below is
    // likewise one past the last channel, 7.
    case IniKind::kIrq: return std::to_string(in.ConsumeIntegralInRange<int>(0, 16));
    case IniKind::kDma: return std::to_string(in.ConsumeIntegralInRange<int>(0, 8));
    case IniKind::kBool: return kIniWords[in.ConsumeIntegralInRange<size_t>(1, 6)];
    case IniKind::kNumber: return std::to_string(Pick(in, kIniNumbers));
  }
  return "";
}

}  // namespace

// Builds a system.ini that is mostly well formed. One line ending, possibly a lone carriage
// return, is used throughout, and half of the texts begin with a UTF-8 byte order mark ahead of
// [386Enh].
std::string ConsumeSystemIni(FuzzedDataProvider& in) {
  static const char* const kEnds[] = {"\n", "\r\n", "\r"};
  const char* end = kEnds[in.ConsumeIntegralInRange<size_t>(0, 2)];
  std::string text = in.ConsumeBool() ? "\xEF\xBB\xBF" : "";
  text += std::string("[386Enh]") + end;
  const char* section = "";
  const int lines = in.ConsumeIntegralInRange<int>(0, 24);
  for (int i = 0; i < lines && in.remaining_bytes() > 0; ++i) {
    const IniKey& k = kIniKeys[in.ConsumeIntegralInRange<size_t>(0, std::size(kIniKeys) - 1)];
    // A key mostly in its own section, now and then under another one.
    const char* wanted = in.ConsumeIntegralInRange<int>(0, 7) ? k.section : kIniKeys[0].section;
    // Compares the text rather than the pointers. A header is written just when the section
    // changes, so a section can appear several times in one file. Keys of the first entry's own
    // section are never misplaced by the draw above.
    if (std::string_view(wanted) != section) {
      section = wanted;
      text += std::string("[") + section + "]" + end;
    }
    // Seven lines in ten are plain key=value; the others are a commented-out key, a key without a
    // value, and one with spaces around its parts.
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
      case 0: text += std::string(";") + k.key + "=1" + end; break;
      case 1: text += std::string(k.key) + end; break;  // no '='
      case 2: text += std::string(" ") + k.key + " = " + ConsumeIniValue(in, k.kind) + " " + end; break;
      default: text += std::string(k.key) + "=" + ConsumeIniValue(in, k.kind) + end; break;
    }
  }
  return text;
}

// Mixes raw numbers with values that mean something to the driver, so that calls get past early
// checks often enough to reach deeper code.
uint32_t ConsumeRegister(FuzzedDataProvider& in, FuzzPc& pc, Caller& c) {
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return in.ConsumeIntegral<uint32_t>();
    case 1: return in.ConsumeIntegralInRange<uint32_t>(0, 15);
    case 2: {
      const auto& f = c.buffers[in.ConsumeIntegralInRange<size_t>(0, c.buffers.size() - 1)];
      // The offset may run up to 16 bytes past the end: a 256-byte buffer gives 0 to 272, which
      // covers pointers at, just before and just beyond the limit.
      return Caller::FarValue(f, in.ConsumeIntegralInRange<uint32_t>(0, f.size + 16));
    }
    case 3: return pc.InstanceKey();
    case 4: return pc.WssBase();
    case 5: return kRates[in.ConsumeIntegralInRange<size_t>(0, std::size(kRates) - 1)];
    case 6: return in.ConsumeIntegralInRange<uint32_t>(0, 0x20000);
    default: return 0xFFFFFFFF;
  }
}

// Half of the draws are arbitrary 16-bit values; the other half are the segment of one of the
// caller's own buffers.
uint16_t ConsumeSegment(FuzzedDataProvider& in, Caller& c) {
  if (in.ConsumeBool()) return in.ConsumeIntegral<uint16_t>();
  return c.buffers[in.ConsumeIntegralInRange<size_t>(0, c.buffers.size() - 1)].segment;
}

}  // namespace qfm3fuzz
