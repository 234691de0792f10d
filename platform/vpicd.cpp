/*
 * Stands between the two physical interrupt controllers and the VMs. TakeInterrupt finds the owner
 * of a hardware line and calls its procedure; the owner ends the interrupt with PhysEoi and may
 * raise a request in a VM with SetIntRequest. DeliverVirtualInterrupts turns such requests into
 * calls of the VM's handler, while the VM's own port accesses arrive in VirtualPort. Physical
 * state sits in the controllers and a shadow mask, virtual state in one record per VM, and neither
 * changes the other directly. Start has to run first.
 */
#include "platform/vpicd.h"

#include "platform/client_regs.h"
#include "platform/code_table.h"
#include "platform/cpu.h"
#include "platform/interrupt_ack.h"
#include "platform/io_access.h"
#include "platform/memory.h"
#include "platform/port_bus.h"
#include "platform/regs.h"
#include "platform/vmm.h"

namespace platform {

namespace {

constexpr uint16_t kMasterCommand = 0x20, kMasterData = 0x21, kSlaveCommand = 0xA0, kSlaveData = 0xA1;
constexpr uint8_t kReadIrr = 0x0A, kReadIsr = 0x0B;
constexpr uint8_t kIcw1 = 0x10, kIcw1Single = 0x02, kIcw1NeedIcw4 = 0x01, kOcw3 = 0x08;
constexpr uint8_t kOcw3ReadRegister = 0x02, kOcw3ReadIsr = 0x01;
constexpr uint8_t kOcw2CommandMask = 0xE0, kNonSpecificEoi = 0x20, kRotateNonSpecificEoi = 0xA0;
constexpr uint8_t kSpecificEoi = 0x60, kRotateSpecificEoi = 0xE0, kLevelMask = 0x07;
constexpr int kCascade = 2;
// A handle holds this tag in its top byte, a generation in bits 4 to 23 and the IRQ number in the
// low four bits.
constexpr uint32_t kHandleTag = 0x5C000000u;
// Fixed priority through the cascade: 0, 1, then the slave's lines, then 3 to 7.
constexpr int kPriorityOrder[15] = {0, 1, 8, 9, 10, 11, 12, 13, 14, 15, 3, 4, 5, 6, 7};
// A handler that EOIs without clearing its request is delivered again; stop the round there.
constexpr int kDeliveriesPerRound = 64;

uint16_t CommandPort(int irq) { return irq < 8 ? kMasterCommand : kSlaveCommand; }
uint16_t DataPort(int irq) { return irq < 8 ? kMasterData : kSlaveData; }
uint8_t Bit(int irq) { return uint8_t(1u << (irq & 7)); }

}  // namespace

Vpicd::Vpicd(Memory& memory, Cpu& cpu, PortBus& bus, CodeTable& code, Vmm& vmm, InterruptAck& ack)
    : memory_(memory), cpu_(cpu), bus_(bus), code_(code), vmm_(vmm), ack_(ack) {}

void Vpicd::Start() {
  if (started_) return;
  started_ = true;
  // TakeInterrupt works back from vectors to IRQ numbers, so the controllers get their vectors
  // before it is installed.
  ReprogramControllers();
  cpu_.set_interrupt_acceptor([this] { TakeInterrupt(); });
  trap_handler_ = code_.Register("VPICD_Virtual_PIC_Trap", [this](Regs& r) {
    // Only single-byte accesses are handled here; any other type goes to SimulateIo.
    if (r.ecx != kByteInput && r.ecx != kByteOutput) {
      vmm_.SimulateIo(r);
      return;
    }
    const uint32_t v = VirtualPort(r.ebx, r.dx(), r.ecx, r.eax);
    // A read changes AL alone and keeps the rest of EAX.
    if (r.ecx == kByteInput) r.set_al(uint8_t(v));
  });
  for (uint16_t port : {kMasterCommand, kMasterData, kSlaveCommand, kSlaveData})
    vmm_.InstallIoHandler(port, trap_handler_);
}

void Vpicd::ReprogramControllers() {
  // After ICW1 a chip takes the writes to its data port as ICW2, ICW3 and ICW4 by order alone, so
  // nothing may come in between.
  InterruptGuard guard(cpu_);
  // ICW1, ICW2 vector, ICW3 wiring, ICW4; then OCW1.
  constexpr uint8_t kIcw1Edge = kIcw1 | kIcw1NeedIcw4, kIcw4X86 = 0x01;
  bus_.Out8(kMasterCommand, kIcw1Edge), bus_.Out8(kMasterData, kVpicdMasterVector);
  // The master is told of the cascade by a bit mask, 1 << 2 = 4, and the slave by the plain line
  // number, 2.
  bus_.Out8(kMasterData, 1u << kCascade), bus_.Out8(kMasterData, kIcw4X86);
  bus_.Out8(kSlaveCommand, kIcw1Edge), bus_.Out8(kSlaveData, kVpicdSlaveVector);
  bus_.Out8(kSlaveData, kCascade), bus_.Out8(kSlaveData, kIcw4X86);
  bus_.Out8(kMasterData, uint8_t(physical_mask_));
  bus_.Out8(kSlaveData, uint8_t(physical_mask_ >> 8));
}

// The low four bits pick the line, and the whole handle must then match, so a handle from an
// earlier owner of the same IRQ is refused.
Vpicd::Line* Vpicd::Find(uint32_t handle) {
  if ((handle & 0xFF000000u) != kHandleTag) return nullptr;
  Line& l = lines_[handle & 0xF];
  return l.handle == handle ? &l : nullptr;
}

Vpicd::VirtualPic& Vpicd::Pic(uint32_t vm) {
  // VM handles are control-block addresses and may come back for a new VM: the id tells.
  const uint32_t id = vmm_.IsVm(vm) ? memory_.Read32(vm + kCbVmId) : 0;
  VirtualPic& p = pics_[vm];
  // A different id means a new VM at an old address: requests, masks and the handler of the
  // earlier one are dropped together. Real ids start at 1, so 0 marks a handle that is no VM.
  if (p.vm_id != id) {
    p = VirtualPic{};
    p.vm_id = id;
  }
  return p;
}

void Vpicd::CallProc(uint32_t proc, uint32_t handle, uint32_t vm, uint32_t ecx, uint32_t edx) {
  // A descriptor may leave a procedure at 0, and that notification is then skipped.
  if (!proc) return;
  Regs r;
  r.eax = handle;
  r.ebx = vm;
  r.ecx = ecx;
  r.edx = edx;
  r.ebp = vmm_.IsVm(vm) ? vmm_.ClientFrame(vm) : 0;
  code_.Call(proc, r);
}

uint8_t Vpicd::ReadPhysRegister(int irq, uint8_t ocw3) {
  // This write selects the register that the next read of the same port returns, so the pair must
  // not be split by another access.
  bus_.Out8(CommandPort(irq), ocw3);
  return bus_.In8(CommandPort(irq));
}

// --------------------------------------------------------------- hardware interrupts

void Vpicd::TakeInterrupt() {
  const uint8_t vector = ack_.Acknowledge();
  if (vector < kVpicdMasterVector || vector >= kVpicdSlaveVector + 8) {
    ++spurious_;
    return;
  }
  // This gives 0 to 15 because the slave's vectors follow directly on the master's eight.
  const int irq = vector - kVpicdMasterVector;
  if ((irq & 7) == 7 && !(ReadPhysRegister(irq, kReadIsr) & Bit(7))) {
    // A request that went away before the acknowledge: nothing is in service, except the
    // master's cascade input when the slave was the one that answered.
    ++spurious_;
    if (irq == 15) bus_.Out8(kMasterCommand, uint8_t(kSpecificEoi | kCascade));
    return;
  }
  Line& line = lines_[irq];
  if (!line.handle) {
    ++unclaimed_;
    // With no owner to call PhysEoi, the line would stay in service and hold back those of lower
    // priority.
    bus_.Out8(CommandPort(irq), uint8_t(kSpecificEoi | (irq & 7)));
    if (irq >= 8) bus_.Out8(kMasterCommand, uint8_t(kSpecificEoi | kCascade));
    return;
  }
  const uint32_t ref = (line.descriptor.options & kVpicdOptRefData) ? line.descriptor.hw_int_ref : 0;
  // The line stays in service until its owner calls PhysEoi.
  CallProc(line.descriptor.hw_int_proc, line.handle, vmm_.current_vm(), 0, ref);
}

// --------------------------------------------------------------- services

std::optional<uint32_t> Vpicd::VirtualizeIrq(uint32_t descriptor_linear) {
  cpu_.DeliveryPoint();
  const uint32_t last = descriptor_linear + sizeof(VpicdIrqDescriptor) - 1;
  // The descriptor may cross a page boundary, so both its ends must be mapped.
  if (!memory_.IsMapped(descriptor_linear) || !memory_.IsMapped(last)) return std::nullopt;
  VpicdIrqDescriptor d;
  memory_.ReadBytes(descriptor_linear, &d, sizeof d);
  const int irq = d.irq_number;
  // IRQ 2 carries the slave and can't be claimed, and a line has one owner at a time.
  if (irq > 15 || irq == kCascade || lines_[irq].handle) return std::nullopt;
  // Generation 1 on IRQ 5 gives 0x5C000015.
  const uint32_t handle = kHandleTag | ((next_generation_++ & 0xFFFFF) << 4) | uint32_t(irq);
  lines_[irq] = {handle, d};
  return handle;
}

void Vpicd::PhysEoi(uint32_t handle) {
  cpu_.DeliveryPoint();
  const Line* line = Find(handle);
  if (!line) return;
  const int irq = int(handle & 0xF);
  InterruptGuard guard(cpu_);
  // A specific EOI names its line: IRQ 10 sends 0x62 to the slave.
  bus_.Out8(CommandPort(irq), uint8_t(kSpecificEoi | (irq & 7)));
  // The master's cascade input ends with the last slave line in service.
  if (irq >= 8 && ReadPhysRegister(irq, kReadIsr) == 0)
    bus_.Out8(kMasterCommand, uint8_t(kSpecificEoi | kCascade));
}

void Vpicd::SetIntRequest(uint32_t handle, uint32_t vm) {
  cpu_.DeliveryPoint();
  if (!Find(handle) || !vmm_.IsVm(vm)) return;
  // This only records the request. Delivery doesn't clear it, so it stands until ClearIntRequest
  // or ForceDefaultBehavior.
  Pic(vm).requests |= uint16_t(1u << (handle & 0xF));
}

void Vpicd::ClearIntRequest(uint32_t handle, uint32_t vm) {
  cpu_.DeliveryPoint();
  if (!Find(handle) || !vmm_.IsVm(vm)) return;
  Pic(vm).requests &= uint16_t(~(1u << (handle & 0xF)));
}

uint32_t Vpicd::GetCompleteStatus(uint32_t handle, uint32_t vm) {
  cpu_.DeliveryPoint();
  const Line* line = Find(handle);
  if (!line) return 0;
  const int irq = int(handle & 0xF);
  const uint16_t bit = uint16_t(1u << irq);
  uint32_t status = 0;
  // Without a valid VM only the physical bits are reported.
  if (vmm_.IsVm(vm)) {
    const VirtualPic& p = Pic(vm);
    if (p.isr & bit) status |= kVpicdStatInService;
    if (p.imr & bit) status |= kVpicdStatVirtMask;
    if (p.requests & bit) status |= kVpicdStatVirtReq | kVpicdStatVirtDevReq;
  }
  const uint16_t options = line->descriptor.options;
  InterruptGuard guard(cpu_);
  if (bus_.In8(DataPort(irq)) & Bit(irq)) status |= kVpicdStatPhysMask;
  if (ReadPhysRegister(irq, kReadIsr) & Bit(irq)) status |= kVpicdStatPhysInService;
  if ((options & kVpicdOptReadHwIrr) && (ReadPhysRegister(irq, kReadIrr) & Bit(irq)))
    status |= kVpicdStatPhysReq;
  return status;
}

void Vpicd::PhysicallyMask(uint32_t handle) {
  cpu_.DeliveryPoint();
  if (!Find(handle)) return;
  const int irq = int(handle & 0xF);
  InterruptGuard guard(cpu_);
  bus_.Out8(DataPort(irq), uint8_t(bus_.In8(DataPort(irq)) | Bit(irq)));
  // The shadow copy follows the chip's mask, so ReprogramControllers can write the same mask back.
  physical_mask_ |= uint16_t(1u << irq);
}

void Vpicd::PhysicallyUnmask(uint32_t handle) {
  cpu_.DeliveryPoint();
  if (!Find(handle)) return;
  const int irq = int(handle & 0xF);
  InterruptGuard guard(cpu_);
  bus_.Out8(DataPort(irq), uint8_t(bus_.In8(DataPort(irq)) & ~Bit(irq)));
  physical_mask_ &= uint16_t(~(1u << irq));
}

void Vpicd::ForceDefaultBehavior(uint32_t handle) {
  cpu_.DeliveryPoint();
  Line* line = Find(handle);
  if (!line) return;
  const uint16_t bit = uint16_t(1u << (handle & 0xF));
  // Pending requests go in every VM, since the handle that could clear them stops working below.
  for (auto& [vm, p] : pics_) p.requests &= uint16_t(~bit);
  *line = Line{};
}

// --------------------------------------------------------------- the VMs' virtual PICs

void Vpicd::SetVmHandler(uint32_t vm, VmHandler handler) { Pic(vm).handler = std::move(handler); }

void Vpicd::SetVirtualMask(uint32_t vm, int irq, bool masked) {
  if (irq < 0 || irq > 15) return;
  VirtualPic& p = Pic(vm);
  const uint16_t bit = uint16_t(1u << irq);
  ChangeMask(vm, p, masked ? uint16_t(p.imr | bit) : uint16_t(p.imr & ~bit));
}

void Vpicd::ChangeMask(uint32_t vm, VirtualPic& pic, uint16_t new_imr) {
  const uint16_t changed = pic.imr ^ new_imr;
  // Stored before the callbacks, so a procedure that asks for the line's status sees the new mask.
  pic.imr = new_imr;
  // Owners hear only of lines that changed: going from 0x0000 to 0x0011 calls those of IRQ 0 and
  // 4, with ECX 1 for masked.
  for (int irq = 0; irq < 16; ++irq) {
    const Line& line = lines_[irq];
    if ((changed & (1u << irq)) && line.handle)
      CallProc(line.descriptor.mask_change_proc, line.handle, vm, (new_imr >> irq) & 1u);
  }
}

void Vpicd::EndVirtual(uint32_t vm, VirtualPic& pic, int irq) {
  const uint16_t bit = uint16_t(1u << irq);
  // A repeated EOI finds the bit clear and doesn't call the owner again.
  if (!(pic.isr & bit)) return;
  pic.isr &= uint16_t(~bit);
  const Line& line = lines_[irq];
  if (line.handle) CallProc(line.descriptor.eoi_proc, line.handle, vm);
}

void Vpicd::VirtualEoi(uint32_t vm, int irq) {
  VirtualPic& p = Pic(vm);
  // A negative irq acts as a non-specific EOI to the master: the lowest-numbered line in service
  // ends.
  if (irq < 0) {
    for (int l : {0, 1, 2, 3, 4, 5, 6, 7})
      if (p.isr & (1u << l)) {
        EndVirtual(vm, p, l);
        break;
      }
    return;
  }
  if (irq > 15) return;
  EndVirtual(vm, p, irq);
  // The cascade ends with the last slave line. From 0x0404, ending IRQ 10 leaves 0x0004, and then
  // the cascade is ended too.
  if (irq >= 8 && !(p.isr & 0xFF00)) EndVirtual(vm, p, kCascade);
}

int Vpicd::DeliverableLine(const VirtualPic& pic) const {
  // Most rounds find no unmasked request at all: then no line can be chosen.
  if ((pic.requests & ~pic.imr) == 0) return -1;
  for (int irq : kPriorityOrder) {
    const bool slave = irq >= 8;
    // A line in service blocks itself and everything after it in the order. With IRQ 3 in service,
    // IRQ 1 can still be chosen but IRQ 4 can't; with the cascade in service, neither the slave's
    // lines nor 3 to 7 can.
    if ((pic.isr & (1u << irq)) || (slave && (pic.isr & (1u << kCascade)))) return -1;
    const bool masked = (pic.imr & (1u << irq)) || (slave && (pic.imr & (1u << kCascade)));
    if ((pic.requests & (1u << irq)) && !masked) return irq;
  }
  return -1;
}

int Vpicd::DeliverVirtualInterrupts(uint32_t vm) {
  if (!vmm_.IsVm(vm)) return 0;
  VirtualPic& p = Pic(vm);
  int delivered = 0;
  // The flag is read afresh each round, because the procedures and the handler may change it.
  while (delivered < kDeliveriesPerRound && (vmm_.Client(vm).eflags & kFlagInterrupt)) {
    const int irq = DeliverableLine(p);
    if (irq < 0) break;
    p.isr |= uint16_t(1u << irq);
    if (irq >= 8) p.isr |= uint16_t(1u << kCascade);
    p.delivered.push_back(irq);
    ++delivered;
    const Line& line = lines_[irq];
    // Kept because the calls below may give the line up; iret_proc runs only if the same owner
    // still holds it.
    const uint32_t handle = line.handle;
    if (handle) CallProc(line.descriptor.virt_int_proc, handle, vm);
    if (!p.handler) break;  // it stays in service until the VM's code sends its EOI
    // As the processor enters a handler: the VM's interrupts off until its IRET.
    vmm_.Client(vm).eflags &= ~kFlagInterrupt;
    const uint32_t was_current = vmm_.current_vm();
    vmm_.set_current_vm(vm);
    // The base supplies the upper five bits and the line the lower three: base 0x70 and IRQ 10
    // give vector 0x72.
    p.handler(vm, irq, uint8_t(p.vector_base[irq >> 3] | (irq & 7)));
    vmm_.set_current_vm(was_current);
    vmm_.Client(vm).eflags |= kFlagInterrupt;
    if (handle && lines_[irq].handle == handle) CallProc(lines_[irq].descriptor.iret_proc, handle, vm);
  }
  return delivered;
}

uint32_t Vpicd::VirtualPort(uint32_t vm, uint16_t port, uint32_t type, uint32_t data) {
  VirtualPic& p = Pic(vm);
  const int chip = port >= kSlaveCommand ? 1 : 0;
  const bool data_port = port & 1;
  // Both chips share 16-bit fields, with the slave in the high byte.
  const int shift = chip * 8;
  if (type == kByteInput) {
    if (data_port) return (p.imr >> shift) & 0xFF;
    // Requests stay set during service, so lines already in service are left out of the request
    // register the VM reads.
    return ((p.read_isr[chip] ? p.isr : uint16_t(p.requests & ~p.isr)) >> shift) & 0xFF;
  }
  const uint8_t v = uint8_t(data);
  if (!data_port) {
    const uint8_t command = v & kOcw2CommandMask;
    // Tested before OCW3, because an ICW1 may have that bit set as well.
    if (v & kIcw1) {  // the virtual controller starts over, its mask cleared
      p.icw1[chip] = v;
      // The step tells which ICW the next data write is taken as; 0 means it is a mask.
      p.init_step[chip] = 2;
      p.isr &= uint16_t(~(0xFF << shift));
      p.read_isr[chip] = false;
      ChangeMask(vm, p, uint16_t(p.imr & ~(0xFF << shift)));
    } else if (v & kOcw3) {
      if (v & kOcw3ReadRegister) p.read_isr[chip] = v & kOcw3ReadIsr;
    } else if (command == kNonSpecificEoi || command == kRotateNonSpecificEoi) {
      // Only this chip's highest line ends. After a slave interrupt the VM has to send the master
      // an EOI of its own. The rotating forms end a line in the same way and leave the priorities
      // fixed.
      for (int l = 0; l < 8; ++l) {
        const int irq = l + shift;
        if (p.isr & (1u << irq)) {
          EndVirtual(vm, p, irq);
          break;
        }
      }
    } else if (command == kSpecificEoi || command == kRotateSpecificEoi) {
      EndVirtual(vm, p, (v & kLevelMask) + shift);
    }
    return data;
  }
  switch (p.init_step[chip]) {
    case 2:
      p.vector_base[chip] = uint8_t(v & 0xF8);
      // An ICW1 of 0x11 goes through steps 2, 3, 4 and 0; 0x13, a single controller, skips step 3.
      p.init_step[chip] = !(p.icw1[chip] & kIcw1Single) ? 3 : (p.icw1[chip] & kIcw1NeedIcw4) ? 4 : 0;
      break;
    case 3:
      p.init_step[chip] = (p.icw1[chip] & kIcw1NeedIcw4) ? 4 : 0;
      break;
    case 4:
      p.init_step[chip] = 0;
      break;
    default:
      // Replaces this chip's byte alone: 0xFF written to the slave turns 0x0010 into 0xFF10.
      ChangeMask(vm, p, uint16_t((p.imr & ~(0xFF << shift)) | (v << shift)));
      break;
  }
  return data;
}

}  // namespace platform
