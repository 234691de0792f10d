// I/O trapping: handlers installed per port, trapping switched globally or per VM, and a VM's port
// access carried to its handler or to the hardware; Simulate_IO splits wide accesses into bytes.
#include "platform/vmm.h"

#include "platform/code_table.h"
#include "platform/cpu.h"
#include "platform/io_access.h"
#include "platform/memory.h"
#include "platform/port_bus.h"
#include "platform/regs.h"
#include "platform/vmm_tables.h"

namespace platform {

// A VM's port access enters at VmIo, which calls the port's handler when IsTrapped says so and
// otherwise drives the bus byte by byte. Handlers, the global switches and the per-VM switches are
// kept apart, and IsTrapped combines them. A handler gets the access in registers and can hand it
// to SimulateIo, which splits a wide one into bytes that may reach other ports' handlers. A port
// keeps its first handler until that is removed.
bool Vmm::InstallIoHandler(uint16_t port, uint32_t handler) {
  if (tables_->io_handlers_.count(port)) return false;
  tables_->io_handlers_[port] = handler;
  return true;
}

// The port's trapping switches stay, so a handler installed later takes them over.
bool Vmm::RemoveIoHandler(uint16_t port) { return tables_->io_handlers_.erase(port) != 0; }

bool Vmm::InstallMultIoHandlers(uint32_t table) {
  cpu_.DeliveryPoint();
  const uint16_t count = memory_.Read16(table);
  for (uint16_t i = 0; i < count; ++i) {
    // Entries are 6 bytes after the 2-byte count: entry 2 starts at table + 14.
    const uint32_t entry = table + 2 + 6u * i;
    if (!InstallIoHandler(memory_.Read16(entry), memory_.Read32(entry + 2))) return false;
  }
  return true;
}

void Vmm::EnableGlobalTrapping(uint16_t port) {
  cpu_.DeliveryPoint();
  tables_->global_trap_[port] = true;
  // Per-VM settings for the port are dropped, since IsTrapped would otherwise let them override
  // the new global one.
  for (auto l = tables_->local_trap_.begin(); l != tables_->local_trap_.end();)
    l = l->first.second == port ? tables_->local_trap_.erase(l) : std::next(l);
}

void Vmm::DisableGlobalTrapping(uint16_t port) {
  cpu_.DeliveryPoint();
  // Stored as false rather than erased, because a missing entry counts as trapped.
  tables_->global_trap_[port] = false;
  for (auto l = tables_->local_trap_.begin(); l != tables_->local_trap_.end();)
    l = l->first.second == port ? tables_->local_trap_.erase(l) : std::next(l);
}

void Vmm::EnableLocalTrapping(uint32_t vm, uint16_t port) {
  cpu_.DeliveryPoint();
  tables_->local_trap_[{vm, port}] = true;
}

void Vmm::DisableLocalTrapping(uint32_t vm, uint16_t port) {
  cpu_.DeliveryPoint();
  tables_->local_trap_[{vm, port}] = false;
}

bool Vmm::IsTrapped(uint32_t vm, uint16_t port) const {
  if (!tables_->io_handlers_.count(port)) return false;
  auto l = tables_->local_trap_.find({vm, port});
  // The VM's own setting wins over the global one, whether it is on or off.
  if (l != tables_->local_trap_.end()) return l->second;
  auto g = tables_->global_trap_.find(port);
  return g == tables_->global_trap_.end() || g->second;
}

// The port must have a handler, or `at` throws; callers check IsTrapped first.
uint32_t Vmm::DispatchTrap(uint32_t vm, uint16_t port, uint32_t type, uint32_t data) {
  Regs r;
  r.eax = data;
  r.ebx = vm;
  r.ecx = type;
  r.edx = port;
  r.ebp = ClientFrame(vm);
  const uint32_t saved = current_vm_;
  current_vm_ = vm;
  code_.Call(tables_->io_handlers_.at(port), r);
  current_vm_ = saved;
  return r.eax;
}

uint32_t Vmm::VmIo(uint32_t vm, uint16_t port, uint32_t type, uint32_t data) {
  if (IsTrapped(vm, port)) return DispatchTrap(vm, port, type, data);
  // Untrapped: straight to the hardware, byte by byte.
  const uint32_t width = type >= kDwordInput ? 4 : type >= kWordInput ? 2 : 1;
  uint32_t result = 0;
  for (uint32_t i = 0; i < width; ++i) {
    const uint16_t p = uint16_t(port + i);
    if (type & kOutputBit) {
      bus_.Out8(p, uint8_t(data >> (8 * i)));
    } else {
      // The lowest port gives the lowest byte: 0x34 from the first and 0x12 from the second read
      // as 0x1234.
      result |= uint32_t(bus_.In8(p)) << (8 * i);
    }
  }
  return (type & kOutputBit) ? data : result;
}

void Vmm::SimulateIo(Regs& regs) {
  const uint32_t type = regs.ecx;
  const uint16_t port = regs.dx();
  const uint32_t width = type >= kDwordInput ? 4 : type >= kWordInput ? 2 : 1;
  const bool output = type & kOutputBit;
  // No trap check here: dispatching the byte again would re-enter the handler that is passing it
  // on.
  if (width == 1) {
    // A byte access the handler passes on reaches the hardware.
    if (output) {
      bus_.Out8(port, regs.al());
    } else {
      regs.set_al(bus_.In8(port));
    }
    return;
  }
  uint32_t result = 0;
  for (uint32_t i = 0; i < width; ++i) {
    const uint16_t p = uint16_t(port + i);
    const uint32_t byte_type = output ? kByteOutput : kByteInput;
    const uint8_t out_byte = uint8_t(regs.eax >> (8 * i));
    // This can re-enter the calling handler, now with a byte access; if it passes that on, the
    // branch above ends the recursion.
    const uint32_t v = IsTrapped(regs.ebx, p) ? DispatchTrap(regs.ebx, p, byte_type, out_byte)
                                              : VmIo(regs.ebx, p, byte_type, out_byte);
    // A handler returns its whole EAX, of which only AL belongs to this byte.
    result |= (v & 0xFF) << (8 * i);
  }
  // A word input replaces only AX: EAX 0xAAAA0000 with result 0x1234 becomes 0xAAAA1234. An output
  // leaves EAX alone.
  if (!output) regs.eax = width == 4 ? result : (regs.eax & 0xFFFF0000u) | result;
}

bool Vmm::HasIoHandler(uint16_t port) const { return tables_->io_handlers_.count(port) != 0; }

uint32_t Vmm::IoHandlerOf(uint16_t port) const {
  auto it = tables_->io_handlers_.find(port);
  return it == tables_->io_handlers_.end() ? 0 : it->second;
}

}  // namespace platform
