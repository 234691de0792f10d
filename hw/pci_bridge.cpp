/*
 * Turns eight byte-wide ports into access to a table of 256-byte function headers: the first four
 * build up an address, the last four reach one byte of the function it selects. The address is
 * decoded afresh on each window access, so the guest must write it, enable bit included, before
 * using the window. Set-up adds a function first and adjusts its bytes afterwards. A reset copies
 * the power-on image over the live bytes and leaves the write permissions alone.
 */
#include "hw/pci_bridge.h"

#include "platform/byte_order.h"
#include "platform/port_bus.h"

namespace hw {

using namespace pci;

PciConfigSpace::PciConfigSpace(platform::PortBus& bus) : bus_(bus) {
  bus_.Attach(kConfigAddressPort, kConfigPorts, this);
}

PciConfigSpace::~PciConfigSpace() { bus_.Detach(this); }

PciConfigSpace::Function* PciConfigSpace::Find(uint8_t devfn) {
  for (Function& f : functions_)
    if (f.devfn == devfn) return &f;
  return nullptr;
}

const PciConfigSpace::Function* PciConfigSpace::Find(uint8_t devfn) const {
  for (const Function& f : functions_)
    if (f.devfn == devfn) return &f;
  return nullptr;
}

void PciConfigSpace::AddFunction(uint8_t devfn, uint16_t vendor, uint16_t device, uint32_t class_code,
                                 uint8_t revision, bool multi_function) {
  Function* f = Find(devfn);
  // Growing the vector can move its elements, so a pointer from Find must not be kept across this
  // call.
  if (!f) f = &functions_.emplace_back(Function{devfn});
  f->power_on = {};
  // Adding a devfn that exists starts it over, permissions included.
  f->writable = {};
  platform::StoreLe16(&f->power_on[kVendorId], vendor);
  platform::StoreLe16(&f->power_on[kDeviceId], device);
  f->power_on[kRevisionId] = revision;
  // Low byte first: 0x060100 is stored as 00, 01, 06 at 0x09 to 0x0B.
  for (int i = 0; i < 3; ++i) f->power_on[kClassCode + i] = uint8_t(class_code >> (8 * i));
  f->power_on[kHeaderType] = multi_function ? kMultiFunction : 0;
  f->config = f->power_on;
}

void PciConfigSpace::AddIsaBridge(uint8_t devfn, uint16_t vendor, uint16_t device, uint8_t revision) {
  AddFunction(devfn, vendor, device, kIsaBridgeClass, revision, true);
  for (uint8_t reg : {kDmaRoute0, kDmaRoute1}) {
    SetPowerOnValue(devfn, reg, kRouteFree);
    SetWritable(devfn, reg, true);
  }
}

void PciConfigSpace::SetPowerOnValue(uint8_t devfn, uint8_t offset, uint8_t value) {
  if (Function* f = Find(devfn)) f->power_on[offset] = f->config[offset] = value;
}

void PciConfigSpace::SetWritable(uint8_t devfn, uint8_t offset, bool writable) {
  if (Function* f = Find(devfn)) f->writable[offset] = writable;
}

uint8_t PciConfigSpace::Config8(uint8_t devfn, uint8_t offset) const {
  const Function* f = Find(devfn);
  return f ? f->config[offset] : 0xFF;
}

void PciConfigSpace::PowerOnReset() {
  address_ = 0;
  for (Function& f : functions_) f.config = f.power_on;
  writes_.clear();
  guest_errors_ = 0;
}

// With address 0x80003874, byte 2 of the window reaches devfn 0x38, register 0x74 + 2 = 0x76.
PciConfigSpace::Function* PciConfigSpace::Addressed(uint16_t byte, uint8_t* offset) {
  if (!(address_ & kConfigEnable)) return nullptr;
  if (((address_ >> kBusShift) & 0xFF) != 0) return nullptr;  // no bus behind this one
  *offset = uint8_t((address_ & kRegisterMask) + byte);
  return Find(uint8_t(address_ >> kDevFnShift));
}

uint8_t PciConfigSpace::Read(uint16_t offset) {
  if (offset < 4) return uint8_t(address_ >> (8 * offset));
  uint8_t reg = 0;
  const Function* f = Addressed(uint16_t(offset - 4), &reg);
  return f ? f->config[reg] : 0xFF;  // no function answers: the read floats
}

void PciConfigSpace::Write(uint16_t offset, uint8_t value) {
  if (offset < 4) {
    const int shift = 8 * offset;
    // Replaces one byte and keeps the other three, so the guest may write them in any order.
    address_ = (address_ & ~(0xFFu << shift)) | (uint32_t(value) << shift);
    return;
  }
  // Tested ahead of Addressed so that a disabled window counts as an error while an absent
  // function does not.
  if (!(address_ & kConfigEnable)) {
    ++guest_errors_;
    return;
  }
  uint8_t reg = 0;
  Function* f = Addressed(uint16_t(offset - 4), &reg);
  if (!f) return;  // a cycle nobody claims ends without effect
  writes_.push_back({f->devfn, reg, value});
  if (f->writable[reg]) {
    f->config[reg] = value;
  } else {
    ++guest_errors_;
  }
}

}  // namespace hw
