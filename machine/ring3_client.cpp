/*
 * Plays a ring-3 program in one VM that calls the hardware driver. Call loads the VM's client
 * registers, enters the driver through the DDB's entry for the chosen mode and keeps a copy of the
 * registers it leaves. Alloc, Write and Read give the caller buffers in the VM's memory to pass in
 * those registers.
 */
#include "machine/ring3_client.h"

#include <stdexcept>

#include "platform/code_table.h"
#include "platform/ddb.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/regs.h"
#include "platform/vmm.h"

namespace machine {

namespace {
constexpr uint16_t kHardwareDriver = 0x3731;
}

Ring3Client::Ring3Client(Pc& pc, uint32_t vm, Mode mode) : pc_(pc), vm_(vm), mode_(mode) {}

platform::ClientRegs Ring3Client::Call(uint16_t function, platform::ClientRegs in, uint16_t edx_high) {
  platform::Driver* driver = pc_.driver(kHardwareDriver);
  if (!driver) throw std::logic_error("the hardware driver is not loaded");
  auto& vmm = pc_.vmm();
  platform::ClientRegs& client = vmm.Client(vm_);
  // Read before the frame is overwritten: the VM's other flags survive, and in.eflags is ignored.
  const uint32_t flags = client.eflags;
  // The caller's code and stack stay where they are; the rest is what the call sets up.
  in.cs = client.cs;
  in.eip = client.eip;
  in.ss = client.ss;
  in.esp = client.esp;
  client = in;
  // This replaces in.edx entirely: function 0x0102 with edx_high 1 gives 0x00010102.
  client.edx = (uint32_t(edx_high) << 16) | function;
  // Carry starts clear, so a carry found afterwards was set during the call.
  client.eflags = (flags & ~(platform::kClientFlagV86 | platform::kFlagCarry)) |
                  (mode_ == Mode::V86 ? platform::kClientFlagV86 : 0) | platform::kFlagInterrupt;
  platform::Regs r;
  r.ebx = vm_;
  r.ebp = vmm.ClientFrame(vm_);
  const uint32_t saved = vmm.current_vm();
  vmm.set_current_vm(vm_);
  const uint32_t entry = mode_ == Mode::V86 ? driver->ddb().v86_api_proc : driver->ddb().pm_api_proc;
  pc_.plat().code.Call(entry, r);
  vmm.set_current_vm(saved);
  // Copied before ReturnToVms, so that whatever runs there cannot change the result the caller
  // sees.
  last_ = vmm.Client(vm_);
  // Back in the VM: what waits for it can run now (never while the call itself runs).
  pc_.ReturnToVms();
  return last_;
}

Ring3Client::Far Ring3Client::Alloc(uint32_t size) {
  auto& vmm = pc_.vmm();
  // Rounding up to 16 lets a V86 segment start exactly at the buffer: after 5 bytes at 0x20000 the
  // next one begins at 0x20010, segment 0x2001, offset 0. Buffers are not given back.
  const uint32_t at = (next_ + 15) & ~15u;
  if (at + size > 0xA0000 || size == 0 || size > 0x10000) throw std::logic_error("ring-3 buffer does not fit");
  next_ = at + size;
  const uint32_t linear = vmm.V86Base(vm_) + at;
  if (mode_ == Mode::V86) return {uint16_t(at >> 4), uint16_t(at & 15), linear, size};
  return {vmm.AllocateLdtSelector(vm_, linear, size - 1), 0, linear, size};
}

void Ring3Client::Write(const Far& f, const std::vector<uint8_t>& bytes, uint32_t at) {
  pc_.memory().WriteBytes(f.linear + at, bytes.data(), uint32_t(bytes.size()));
}

std::vector<uint8_t> Ring3Client::Read(const Far& f, uint32_t length, uint32_t at) {
  std::vector<uint8_t> out(length);
  pc_.memory().ReadBytes(f.linear + at, out.data(), length);
  return out;
}

bool Ring3Client::carry() const { return last_.eflags & platform::kFlagCarry; }

}  // namespace machine
