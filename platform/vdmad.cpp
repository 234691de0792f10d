/*
 * Gives each VM its own set of DMA controller registers and turns what it programs there into
 * transfers on the physical controllers. Trapped port accesses arrive in VirtualPort, which
 * updates the VM's state; a changed mask goes to the driver that claimed the channel or, if none
 * did, straight to Program. Program has Translate find a physical address, in the VM's own pages
 * or in a buffer that BeforeMemoryRead and AfterMemoryWrite keep in step with them. The physical_
 * entries record each channel's owner, mode and mask for later calls.
 */
#include "platform/vdmad.h"

#include "platform/code_table.h"
#include "platform/cpu.h"
#include "platform/io_access.h"
#include "platform/memory.h"
#include "platform/port_bus.h"
#include "platform/regs.h"
#include "platform/vmm.h"

namespace platform {

namespace {

// Top byte of a channel handle. Below it come 20 bits of generation from bit 4 and the channel in
// bits 0 to 2, so generation 1 of channel 5 is 0x5D000015.
constexpr uint32_t kHandleTag = 0x5D000000u;
constexpr int kCascadeChannel = 4;
constexpr std::array<uint16_t, 8> kPagePort = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};

// Register numbers within a controller.
constexpr uint8_t kStatusCommand = 0x08, kRequest = 0x09, kSingleMask = 0x0A, kMode = 0x0B;
constexpr uint8_t kClearFlipFlop = 0x0C, kMasterClear = 0x0D, kClearMask = 0x0E, kWriteAllMask = 0x0F;
constexpr uint8_t kMaskSet = 0x04, kRequestSet = 0x04, kChannelSelect = 0x03, kModeCascade = 0xC0;
constexpr uint8_t kModeDecrement = 0x20;

// Channels 4 to 7 sit on the second controller, which counts and addresses in 16-bit words and
// spaces its registers two ports apart.
bool Word(int channel) { return channel >= 4; }
// The port of register `reg` of the channel's controller.
uint16_t RegisterPort(int channel, uint8_t reg) { return Word(channel) ? uint16_t(0xC0 + 2 * reg) : reg; }
// Each channel has an address register followed by its count register: channel 6 gives register 4,
// port 0xC8, and its count is at 0xCA.
uint16_t AddressPort(int channel) { return RegisterPort(channel, uint8_t(2 * (channel & 3))); }
uint16_t CountPort(int channel) { return RegisterPort(channel, uint8_t(2 * (channel & 3) + 1)); }

}  // namespace

Vdmad::Vdmad(Memory& memory, Cpu& cpu, PortBus& bus, CodeTable& code, Vmm& vmm)
    : memory_(memory), cpu_(cpu), bus_(bus), code_(code), vmm_(vmm) {}

void Vdmad::Start() {
  // A second call does nothing, so the handler is registered and installed once.
  if (started_) return;
  started_ = true;
  ReprogramControllers();
  trap_handler_ = code_.Register("VDMAD_Virtual_DMA_Trap", [this](Regs& r) {
    // Only byte accesses are decoded here; other kinds go to SimulateIo with the frame as it came.
    if (r.ecx != kByteInput && r.ecx != kByteOutput) {
      vmm_.SimulateIo(r);
      return;
    }
    const uint32_t v = VirtualPort(r.ebx, r.dx(), r.ecx, r.eax);
    // Only AL changes on input; the rest of EAX stays the caller's.
    if (r.ecx == kByteInput) r.set_al(uint8_t(v));
  });
  for (uint16_t port = 0x00; port < 0x10; ++port) vmm_.InstallIoHandler(port, trap_handler_);
  for (uint16_t port = 0xC0; port < 0xE0; ++port) vmm_.InstallIoHandler(port, trap_handler_);
  for (uint16_t port : kPagePort) vmm_.InstallIoHandler(port, trap_handler_);
}

void Vdmad::ReprogramControllers() {
  InterruptGuard guard(cpu_);
  // A master clear masks the controller's channels, so nothing can transfer until a channel is
  // programmed and unmasked.
  bus_.Out8(RegisterPort(0, kMasterClear), 0);
  bus_.Out8(RegisterPort(4, kMasterClear), 0);
  // Select bits 0 on the second controller mean channel 4. It is put in cascade mode and then
  // unmasked, as requests from channels 0 to 3 pass through it.
  bus_.Out8(RegisterPort(4, kMode), kModeCascade);
  bus_.Out8(RegisterPort(4, kSingleMask), 0x00);
  for (PhysicalChannel& p : physical_) p.masked = true;
}

Vdmad::PhysicalChannel* Vdmad::Find(uint32_t handle) {
  if ((handle & 0xFF000000u) != kHandleTag) return nullptr;
  PhysicalChannel& p = physical_[handle & 0x7];
  return p.handle == handle ? &p : nullptr;
}

// The low bits only pick the entry; the whole handle must match it, so one with another generation
// gives -1.
int Vdmad::ChannelOf(uint32_t handle) const {
  if ((handle & 0xFF000000u) != kHandleTag) return -1;
  return physical_[handle & 0x7].handle == handle ? int(handle & 0x7) : -1;
}

Vdmad::VmDma& Vdmad::State(uint32_t vm) {
  const uint32_t id = vmm_.IsVm(vm) ? memory_.Read32(vm + kCbVmId) : 0;
  VmDma& s = vms_[vm];
  // A new VM can get the control block address of one that ended. The id read from the block tells
  // them apart, and a mismatch starts again from default state.
  if (s.vm_id != id) {
    s = VmDma{};
    s.vm_id = id;
  }
  return s;
}

uint32_t Vdmad::VirtAddress(int channel, const VirtualChannel& v) {
  if (!Word(channel)) return (uint32_t(v.page) << 16) | v.address;
  // The address register holds words, so its top bit supplies address bit 16 and bit 0 of the page
  // is ignored: page 0x13 with address 0x1000 gives 0x122000.
  return (uint32_t(v.page & 0xFE) << 16) | (uint32_t(v.address) << 1);
}

std::optional<uint32_t> Vdmad::Translate(uint32_t vm, int channel, uint32_t address, uint8_t mode) {
  VirtualChannel& v = State(vm).channels[channel];
  Bounce& bounce = bounce_[channel];
  // Retired before anything else, so a direct, untranslated or failed transfer leaves no old
  // buffer being copied.
  bounce.active = false;
  bounce.vm = 0;
  // With translation off the address is taken as physical already.
  if (v.translation_off || !vmm_.IsVm(vm)) return address;
  // The range the transfer touches, as pieces of the channel's address page: the 8237 never
  // carries into the page register, so a run past the page's end goes on at its start.
  const uint32_t unit = Word(channel) ? 2 : 1;
  const uint32_t page_bytes = Word(channel) ? 0x20000 : 0x10000;
  const uint32_t page_base = address & ~(page_bytes - 1);
  const uint32_t offset = address & (page_bytes - 1);
  // The register holds one less than the number of units, so 0 moves one unit. The largest count
  // fills the page exactly, so a run wraps at most once and two pieces are enough.
  const uint32_t bytes = (uint32_t(v.count) + 1) * unit;
  uint32_t first = offset, second = 0, second_bytes = 0;
  uint32_t first_bytes = bytes;
  if (mode & kModeDecrement) {
    // A decrementing run starts at its highest unit. On a byte channel, offset 0x10 with 32 bytes
    // gives low = -15: 17 bytes from 0 up to the start, then 15 bytes from 0xFFF1 at the page's
    // end.
    const int64_t low = int64_t(offset) + unit - bytes;
    if (low >= 0) {
      first = uint32_t(low);
    } else {
      first = 0, first_bytes = offset + unit;
      second = uint32_t(page_bytes + low), second_bytes = uint32_t(-low);
    }
  } else if (offset + bytes > page_bytes) {
    // Offset 0xFFF0 with 0x20 bytes on a byte channel gives 0x10 bytes there and 0x10 at offset 0.
    first_bytes = page_bytes - offset;
    second = 0, second_bytes = bytes - first_bytes;
  }
  const uint32_t v86 = vmm_.V86Base(vm);
  auto inside = [&](uint32_t at, uint32_t n) {
    // The sum is 64 bits wide so that it cannot wrap below the limit; an absent second piece
    // passes.
    return n == 0 || uint64_t(page_base) + at + n <= kV86Size;
  };
  if (!inside(first, first_bytes) || !inside(second, second_bytes)) {
    ++guest_errors_;  // outside the VM's memory: the transfer never reaches the controller
    return std::nullopt;
  }
  // Straight to the VM's pages when the controller reaches them as one run in one of its pages.
  if (second_bytes == 0) {
    const uint32_t linear = v86 + page_base + first;
    const uint32_t phys = memory_.ToPhysical(linear);
    // The run must lie below the controller's limit, start on a whole unit and stay in one channel
    // page, because the page register does not change during a transfer.
    bool direct = uint64_t(phys) + first_bytes <= kDmaLimit && phys % unit == 0 &&
                  (phys & ~(page_bytes - 1)) == ((phys + first_bytes - 1) & ~(page_bytes - 1));
    // Steps from one page boundary to the next, checking that each following page is physically
    // adjacent to the one before.
    for (uint32_t at = kPageSize - (linear & (kPageSize - 1)); direct && at < first_bytes; at += kPageSize)
      direct = memory_.ToPhysical(linear + at) == phys + at;
    // The controller wants the starting unit, not the lowest byte. Going down from offset 0x100
    // for 16 bytes, first is 0xF1 and 0xF is added back.
    if (direct) return phys + (address - page_base - first);
  }
  // Through a buffer of VDMAD's own, laid out like the channel's page, so that the 8237's
  // addressing and wrap are the same in it.
  if (!bounce.handle) {
    const uint32_t pages = page_bytes / kPageSize;
    // One contiguous block aligned to its own size, so a single page register value covers it. It
    // is kept in bounce_ for the channel's later transfers.
    const PageAllocation a = vmm_.PageAllocate(pages, kPgSys, 0, pages - 1, 0, (kDmaLimit / kPageSize) - 1,
                                               kPageFixed | kPageContig | kPageUseAlign);
    if (!a.handle) {
      ++guest_errors_;
      return std::nullopt;
    }
    bounce.handle = a.handle;
    bounce.physical = a.physical;
  }
  bounce.active = true;
  bounce.vm = vm;
  // Kept so that LiveBounce can notice the VM has ended even if its address is in use again.
  bounce.vm_id = memory_.Read32(vm + kCbVmId);
  // Both sides start at the channel page's base, so one offset serves the VM's memory and the
  // buffer alike.
  bounce.vm_page = v86 + page_base;
  auto copy_in = [&](uint32_t at, uint32_t n) {
    if (n) memory_.ReadBytes(bounce.vm_page + at, memory_.PhysSpan(bounce.physical + at, n).data(), n);
  };
  copy_in(first, first_bytes);
  copy_in(second, second_bytes);
  return bounce.physical + offset;
}

// Gives the channel's buffer only while it is in use, its VM still exists and the whole range lies
// inside it. On null the callers copy nothing.
Vdmad::Bounce* Vdmad::LiveBounce(int channel, uint32_t physical, uint32_t bytes) {
  if (channel < 0 || channel > 7) return nullptr;
  Bounce& b = bounce_[channel];
  if (!b.active) return nullptr;
  if (!vmm_.IsVm(b.vm) || memory_.Read32(b.vm + kCbVmId) != b.vm_id) {
    b.active = false;  // its VM has ended: the device keeps to VDMAD's buffer
    return nullptr;
  }
  const uint32_t page_bytes = Word(channel) ? 0x20000 : 0x10000;
  if (physical < b.physical || uint64_t(physical) + bytes > uint64_t(b.physical) + page_bytes) return nullptr;
  return &b;
}

// Refreshes the bytes about to be read, so the device sees what the VM wrote after the channel was
// programmed.
void Vdmad::BeforeMemoryRead(int channel, uint32_t physical, uint32_t bytes) {
  if (Bounce* b = LiveBounce(channel, physical, bytes)) {
    const uint32_t at = physical - b->physical;
    memory_.ReadBytes(b->vm_page + at, memory_.PhysSpan(physical, bytes).data(), bytes);
  }
}

// Copies back just the bytes the device wrote, leaving the rest of the VM's page alone.
void Vdmad::AfterMemoryWrite(int channel, uint32_t physical, uint32_t bytes) {
  if (Bounce* b = LiveBounce(channel, physical, bytes)) {
    const uint32_t at = physical - b->physical;
    memory_.WriteBytes(b->vm_page + at, memory_.PhysSpan(physical, bytes).data(), bytes);
  }
}

void Vdmad::VmEnded(uint32_t vm) {
  for (int channel = 0; channel < 8; ++channel) {
    PhysicalChannel& p = physical_[channel];
    if (p.owner != vm) continue;
    // Its programming pointed into memory that is about to go.
    if (p.translated && !p.masked) {
      // Masked while the VM's pages still exist, so the device cannot go on transferring into
      // them.
      InterruptGuard guard(cpu_);
      SetPhysicalMask(channel, true);
    }
    p.owner = 0;
    bounce_[channel].active = false;
  }
  vms_.erase(vm);
}

// --------------------------------------------------------------- physical programming

void Vdmad::SetPhysicalMask(int channel, bool masked) {
  // The register takes the channel's number within its controller: masking channel 5 writes 0x05
  // to port 0xD4.
  const uint8_t select = uint8_t(channel & kChannelSelect);
  bus_.Out8(RegisterPort(channel, kSingleMask), uint8_t((masked ? kMaskSet : 0) | select));
  physical_[channel].masked = masked;
}

// Loads a VM's address and count into the physical channel and leaves it masked; the caller
// unmasks it. On false the channel is masked and its address and count registers were not written.
bool Vdmad::Program(int channel, uint32_t vm, uint8_t mode) {
  const VirtualChannel& v = State(vm).channels[channel];
  const uint32_t virt = VirtAddress(channel, v);
  // The channels of a controller share one flip-flop, so code cutting in between the low and high
  // byte could swap them.
  InterruptGuard guard(cpu_);
  SetPhysicalMask(channel, true);
  const auto translated = Translate(vm, channel, virt, mode);
  if (!translated) return false;
  const uint32_t phys = *translated;
  // A word channel takes bits 1 to 16 here: 0x24000 becomes 0x2000, with 0x02 in the page
  // register.
  const uint16_t units = uint16_t(Word(channel) ? phys >> 1 : phys);
  bus_.Out8(RegisterPort(channel, kMode), uint8_t((mode & kVdmadModeBits) | (channel & 3)));
  bus_.Out8(RegisterPort(channel, kClearFlipFlop), 0);
  bus_.Out8(AddressPort(channel), uint8_t(units)), bus_.Out8(AddressPort(channel), uint8_t(units >> 8));
  bus_.Out8(kPagePort[channel], uint8_t(phys >> 16));
  bus_.Out8(RegisterPort(channel, kClearFlipFlop), 0);
  bus_.Out8(CountPort(channel), uint8_t(v.count)), bus_.Out8(CountPort(channel), uint8_t(v.count >> 8));
  PhysicalChannel& p = physical_[channel];
  p.owner = vm;
  p.mode = uint8_t(mode & kVdmadModeBits);
  // Lets VirtualPort turn the live address back into the VM's terms: address 0x1000 programmed as
  // 0x5000 gives 0x4000, so a live 0x5010 reads as 0x1010.
  p.unit_delta = uint16_t(units - v.address);
  // Tells VmEnded that the channel points at the VM's memory or its buffer, not at a physical
  // address the caller supplied.
  p.translated = !v.translation_off && vmm_.IsVm(vm);
  return true;
}

uint16_t Vdmad::ReadPhysRegister(int channel, bool count) {
  InterruptGuard guard(cpu_);
  const uint16_t port = count ? CountPort(channel) : AddressPort(channel);
  bus_.Out8(RegisterPort(channel, kClearFlipFlop), 0);
  // Read in a statement of its own so that the low byte is sure to come first.
  const uint8_t lo = bus_.In8(port);
  return uint16_t(lo | (bus_.In8(port) << 8));
}

// --------------------------------------------------------------- services

std::optional<uint32_t> Vdmad::VirtualizeChannel(int channel, uint32_t callback) {
  cpu_.DeliveryPoint();
  // Refuses the cascade channel and one already claimed.
  if (channel < 0 || channel > 7 || channel == kCascadeChannel || physical_[channel].handle)
    return std::nullopt;
  const uint32_t handle = kHandleTag | ((next_generation_++ & 0xFFFFF) << 4) | uint32_t(channel);
  physical_[channel].handle = handle;
  physical_[channel].callback = callback;
  return handle;
}

void Vdmad::DefaultHandler(uint32_t handle, uint32_t vm) {
  cpu_.DeliveryPoint();
  const int channel = ChannelOf(handle);
  if (channel < 0) return;
  const VirtualChannel& v = State(vm).channels[channel];
  if (v.masked) {
    InterruptGuard guard(cpu_);
    SetPhysicalMask(channel, true);
    return;
  }
  // A transfer that could not be set up stays masked.
  if (!Program(channel, vm, v.mode)) return;
  InterruptGuard guard(cpu_);
  SetPhysicalMask(channel, false);
}

bool Vdmad::DisableTranslation(uint32_t handle, uint32_t vm) {
  cpu_.DeliveryPoint();
  const int channel = ChannelOf(handle);
  if (channel < 0 || !vmm_.IsVm(vm)) return false;
  VirtualChannel& v = State(vm).channels[channel];
  // Disabling nests, and as many enables must follow before translation is back. The count stops
  // at 0xFF, as wrapping to 0 would turn translation on.
  if (v.translation_off == 0xFF) return false;
  ++v.translation_off;
  return true;
}

bool Vdmad::EnableTranslation(uint32_t handle, uint32_t vm) {
  cpu_.DeliveryPoint();
  const int channel = ChannelOf(handle);
  if (channel < 0 || !vmm_.IsVm(vm)) return false;
  VirtualChannel& v = State(vm).channels[channel];
  if (v.translation_off == 0) return false;
  --v.translation_off;
  return true;
}

bool Vdmad::TranslationEnabled(uint32_t handle, uint32_t vm) {
  const int channel = ChannelOf(handle);
  // An unknown handle counts as translated.
  return channel < 0 || State(vm).channels[channel].translation_off == 0;
}

DmaChannelState Vdmad::GetVirtState(uint32_t handle, uint32_t vm) {
  cpu_.DeliveryPoint();
  const int channel = ChannelOf(handle);
  if (channel < 0) return {};
  const VirtualChannel& v = State(vm).channels[channel];
  DmaChannelState s;
  s.address = VirtAddress(channel, v);
  s.count = uint32_t(v.count) + 1;
  s.mode = uint8_t(v.mode | (v.masked ? kVdmadMasked : 0) | (v.requested ? kVdmadRequested : 0));
  s.ext_mode = v.ext_mode;
  return s;
}

void Vdmad::SetVirtState(uint32_t handle, uint32_t vm, const DmaChannelState& state) {
  cpu_.DeliveryPoint();
  const int channel = ChannelOf(handle);
  if (channel < 0) return;
  VirtualChannel& v = State(vm).channels[channel];
  v.page = uint8_t(state.address >> 16);
  v.address = uint16_t(Word(channel) ? state.address >> 1 : state.address);
  // Undoes the +1 of GetVirtState, so 65536 units store 0xFFFF. The mask and request bits of
  // state.mode are dropped below; this call does not change them.
  v.count = uint16_t(state.count - 1);
  v.mode = uint8_t(state.mode & kVdmadModeBits);
  v.ext_mode = state.ext_mode;
}

void Vdmad::SetPhysState(uint32_t handle, uint32_t vm, uint8_t mode, uint8_t /*ext_mode*/) {
  cpu_.DeliveryPoint();
  const int channel = ChannelOf(handle);
  if (channel < 0) return;
  // The channel is left masked until UnmaskChannel starts it.
  Program(channel, vm, mode);
}

DmaChannelState Vdmad::GetPhysState(uint32_t handle) {
  cpu_.DeliveryPoint();
  const int channel = ChannelOf(handle);
  if (channel < 0) return {};
  const uint16_t address = ReadPhysRegister(channel, false);
  const uint16_t count = ReadPhysRegister(channel, true);
  const uint8_t page = bus_.In8(kPagePort[channel]);
  // A temporary channel lets VirtAddress join page and address; the result is a physical address.
  VirtualChannel v;
  v.address = address;
  v.page = page;
  DmaChannelState s;
  s.address = VirtAddress(channel, v);
  // Units left: the 8237's count rolls over to 0xFFFF when it finishes, and this makes that 0.
  s.count = uint32_t(uint16_t(count + 1));
  const PhysicalChannel& p = physical_[channel];
  s.mode = uint8_t(p.mode | (p.masked ? kVdmadMasked : 0));
  return s;
}

void Vdmad::MaskChannel(uint32_t handle) {
  cpu_.DeliveryPoint();
  const int channel = ChannelOf(handle);
  if (channel < 0) return;
  InterruptGuard guard(cpu_);
  SetPhysicalMask(channel, true);
}

void Vdmad::UnmaskChannel(uint32_t handle, uint32_t vm) {
  cpu_.DeliveryPoint();
  const int channel = ChannelOf(handle);
  if (channel < 0) return;
  InterruptGuard guard(cpu_);
  // Set before the unmask, so the running channel already has its owner for position reads and
  // VmEnded.
  physical_[channel].owner = vm;
  SetPhysicalMask(channel, false);
}

// --------------------------------------------------------------- the VMs' virtual controllers

void Vdmad::VirtualMaskChanged(uint32_t vm, int channel) {
  if (channel == kCascadeChannel) return;
  const PhysicalChannel& p = physical_[channel];
  // A claimed channel is its driver's to program, typically through DefaultHandler; without a
  // callback nothing happens here.
  if (p.handle) {
    if (p.callback) {
      Regs r;
      r.eax = p.handle;
      r.ebx = vm;
      r.ebp = vmm_.IsVm(vm) ? vmm_.ClientFrame(vm) : 0;
      code_.Call(p.callback, r);
    }
    return;
  }
  // A channel no driver claimed gets the default handling straight away.
  const VirtualChannel& v = State(vm).channels[channel];
  // A masked virtual channel skips Program, and a failed Program also ends with the physical
  // channel masked.
  const bool programmed = !v.masked && Program(channel, vm, v.mode);
  InterruptGuard guard(cpu_);
  SetPhysicalMask(channel, !programmed);
}

void Vdmad::SetVirtualMask(uint32_t vm, VmDma& s, int channel, bool masked) {
  VirtualChannel& v = s.channels[channel];
  // Only a real change is passed on, so repeating the same mask neither calls the driver nor
  // restarts a transfer.
  if (v.masked == masked) return;
  // Stored before the notification, because the driver's callback may read this state back.
  v.masked = masked;
  VirtualMaskChanged(vm, channel);
}

uint32_t Vdmad::VirtualPort(uint32_t vm, uint16_t port, uint32_t type, uint32_t data) {
  VmDma& s = State(vm);
  const bool input = type == kByteInput;
  const uint8_t v = uint8_t(data);
  // Page ports are matched first, since the controller decoding below would misread them.
  for (int ch = 0; ch < 8; ++ch) {
    if (kPagePort[ch] != port) continue;
    if (input) return s.channels[ch].page;
    s.channels[ch].page = v;
    return data;
  }
  const int controller = port >= 0xC0 ? 1 : 0;
  // Two ports map to each register of the second controller: 0xD4 and 0xD5 both give 0x0A.
  const uint8_t reg = uint8_t(controller ? ((port - 0xC0) >> 1) : port);
  const int first = controller * 4;
  bool& flip_flop = s.flip_flop[controller];
  if (reg < kStatusCommand) {
    const int ch = first + (reg >> 1);
    VirtualChannel& c = s.channels[ch];
    const bool count = reg & 1;
    const bool high = flip_flop;
    // Reads and writes both toggle it, and all four channels share it, as on the chip.
    flip_flop = !flip_flop;
    if (input) {
      uint16_t value = count ? c.count : c.address;
      // While the VM's programming runs on the physical channel, it reads the live position.
      if (physical_[ch].owner == vm && !physical_[ch].masked) {
        value = ReadPhysRegister(ch, count);
        if (!count) value = uint16_t(value - physical_[ch].unit_delta);
      }
      return high ? uint8_t(value >> 8) : uint8_t(value);
    }
    uint16_t& r = count ? c.count : c.address;
    // Replaces one half and keeps the other: 0x34 then 0x12 leaves 0x1234.
    r = high ? uint16_t((r & 0x00FF) | (v << 8)) : uint16_t((r & 0xFF00) | v);
    return data;
  }
  if (input) {
    // The terminal-count and request bits are the hardware's own.
    if (reg == kStatusCommand) return bus_.In8(RegisterPort(first, kStatusCommand));
    return 0xFF;
  }
  switch (reg) {
    case kRequest:
      // Only recorded for GetVirtState; no transfer starts.
      s.channels[first + (v & kChannelSelect)].requested = v & kRequestSet;
      break;
    case kSingleMask:
      SetVirtualMask(vm, s, first + (v & kChannelSelect), v & kMaskSet);
      break;
    case kMode:
      s.channels[first + (v & kChannelSelect)].mode = uint8_t(v & kVdmadModeBits);
      break;
    case kClearFlipFlop:
      flip_flop = false;
      break;
    case kMasterClear:
      flip_flop = false;
      // Goes through SetVirtualMask so that each channel it newly masks is also stopped or
      // reported to its driver.
      for (int i = 0; i < 4; ++i) SetVirtualMask(vm, s, first + i, true);
      break;
    case kClearMask:
      for (int i = 0; i < 4; ++i) SetVirtualMask(vm, s, first + i, false);
      break;
    case kWriteAllMask:
      // Bit i of the value is the new mask of the controller's channel i: 0x0E leaves only the
      // first unmasked.
      for (int i = 0; i < 4; ++i) SetVirtualMask(vm, s, first + i, v & (1u << i));
      break;
    default:
      break;  // the command register stays the platform's
  }
  return data;
}

}  // namespace platform
