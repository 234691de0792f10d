/*
 * Simulates the two cascaded controllers as one array of eight channels that the port side and the
 * device side share. Port accesses pass through the small Port and PagePort adapters to the
 * register methods or to a channel's page. Devices transfer through FromMemory and ToMemory, which
 * both end in Move, and Move advances the same current address and count that the guest reads
 * back. The adapters' Sync makes the clients catch up first, so those registers show up-to-date
 * progress.
 */
#include "hw/dma8237.h"

#include <algorithm>
#include <cstring>

#include "platform/memory.h"
#include "platform/port_bus.h"

namespace hw {

using namespace dma;

namespace {
// The four ranges come to 0x81-0x83, 0x87, 0x89-0x8B and 0x8F, exactly the ports listed in
// kPagePort.
constexpr uint16_t kPageRangeLength(uint16_t base) { return (base == 0x81 || base == 0x89) ? 3 : 1; }
}  // namespace

Dma8237Pair::Dma8237Pair(platform::PortBus& bus, platform::Memory& memory) : bus_(bus), memory_(memory) {
  bus_.Attach(kFirstBase, 16, &first_port_);
  // Sixteen registers at two ports each, hence 32.
  bus_.Attach(kSecondBase, 32, &second_port_);
  for (PagePort& p : page_ports_) bus_.Attach(p.base(), kPageRangeLength(p.base()), &p);
}

Dma8237Pair::~Dma8237Pair() {
  bus_.Detach(&first_port_);
  bus_.Detach(&second_port_);
  for (PagePort& p : page_ports_) bus_.Detach(&p);
}

// A default channel is masked, so nothing transfers after a reset until the guest unmasks it.
// Clients and run hooks stay registered.
void Dma8237Pair::PowerOnReset() {
  channels_ = {};
  controllers_ = {};
  guest_errors_ = 0;
}

void Dma8237Pair::RemoveClient(DmaClient* client) {
  clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}

void Dma8237Pair::SyncClients() {
  // A client whose CatchUp leads back here returns at once instead of recursing through the whole
  // list.
  if (syncing_) return;
  syncing_ = true;
  for (DmaClient* c : clients_) c->CatchUp();
  syncing_ = false;
}

// The device's request line is not consulted here; it shows in the status register alone.
bool Dma8237Pair::Ready(int channel) const {
  if (channel < 0 || channel > 7 || channel == kCascadeChannel) return false;
  const Channel& c = channels_[channel];
  const Controller& k = controllers_[channel >> 2];
  if (c.masked || (k.command & kCommandDisable) || (c.mode & kModeSelectMask) == kModeCascade) return false;
  if (channel >= 4) return true;
  // The first controller reaches the bus only through the second's channel 4.
  const Channel& cascade = channels_[kCascadeChannel];
  return !cascade.masked && (cascade.mode & kModeSelectMask) == kModeCascade &&
         !(controllers_[1].command & kCommandDisable);
}

void Dma8237Pair::SetRequest(int channel, bool on) {
  if (channel >= 0 && channel < 8) channels_[channel].request = on;
}

uint32_t Dma8237Pair::NextPhysical(int channel) const {
  const Channel& c = channels_[channel];
  // Page 0x05 with address 0x1234 gives 0x051234.
  if (channel < 4) return (uint32_t(c.page) << 16) | c.current_address;
  // The doubled address supplies bit 16, so the page's bit 0 is dropped: page 0x05 with address
  // 0x8001 gives 0x040000 | 0x010002 = 0x050002.
  return (uint32_t(c.page & 0xFE) << 16) | (uint32_t(c.current_address) << 1);
}

Dma8237Pair::Transfer Dma8237Pair::FromMemory(int channel, uint8_t* out, uint32_t units) {
  return Move(channel, out, nullptr, units);
}

Dma8237Pair::Transfer Dma8237Pair::ToMemory(int channel, const uint8_t* in, uint32_t units) {
  return Move(channel, nullptr, in, units);
}

// Exactly one of out and in is set, and it decides the direction. The result may hold fewer units
// than asked for, so callers go by t.units.
Dma8237Pair::Transfer Dma8237Pair::Move(int channel, uint8_t* out, const uint8_t* in, uint32_t units) {
  Transfer t;
  if (!Ready(channel)) return t;
  Channel& c = channels_[channel];
  Controller& k = controllers_[channel >> 2];
  const uint32_t unit = UnitBytes(channel);
  const uint8_t type = c.mode & kModeTypeMask;
  const bool moves = out ? type == kModeRead : type == kModeWrite;
  if (!moves && type != kModeVerify) ++guest_errors_;
  const bool decrement = c.mode & kModeDecrement;

  // Ready is asked again for each run because a terminal count can mask the channel midway.
  while (t.units < units && Ready(channel)) {
    // The count register holds one less than the transfers left: 0 means one, 0xFFFF means 65536.
    const uint32_t to_terminal = uint32_t(c.current_count) + 1;
    // Each run must be one contiguous physical range, as the page never carries. From address
    // 0xFFF0, 32 ascending units split into 16 up to the wrap and 16 from address 0 of the same
    // page.
    const uint32_t to_wrap = decrement ? uint32_t(c.current_address) + 1 : 0x10000u - c.current_address;
    // Descending runs go one unit at a time; ascending ones in one piece up to the wrap.
    const uint32_t run = std::min({units - t.units, to_terminal, decrement ? 1u : to_wrap});
    const uint32_t bytes = run * unit;
    uint8_t* dst = out ? out + t.units * unit : nullptr;
    const uint8_t* src = in ? in + t.units * unit : nullptr;
    const uint32_t phys = NextPhysical(channel);
    const bool in_memory = uint64_t(phys) + bytes <= memory_.physical_size();
    if (moves && in_memory) {
      if (dst) {
        // The hook comes before the copy so that it can still bring this memory up to date; on the
        // write side it follows the copy and finds the new bytes.
        if (before_memory_read_) before_memory_read_(channel, phys, bytes);
        std::memcpy(dst, memory_.PhysSpan(phys, bytes).data(), bytes);
      } else {
        std::memcpy(memory_.PhysSpan(phys, bytes).data(), src, bytes);
        if (after_memory_write_) after_memory_write_(channel, phys, bytes);
      }
    } else {
      // Address and count advance below even when no memory moves, so the guest sees normal
      // progress.
      if (moves) ++guest_errors_;
      if (dst) std::memset(dst, 0xFF, bytes);
    }
    c.current_address = uint16_t(decrement ? c.current_address - run : c.current_address + run);
    // A run that reaches the terminal count leaves 0xFFFF here (count 3, run 4), which stays
    // readable unless auto-initialize reloads it.
    c.current_count = uint16_t(c.current_count - run);
    t.units += run;
    if (run == to_terminal) {
      ++t.terminal_counts;
      k.status |= uint8_t(1u << (channel & 3));
      // Reloading lets the loop go on in the same call: with a base count of 3, ten units take 4 +
      // 4 + 2, report two terminal counts and leave the count at 1.
      if (c.mode & kModeAutoInit) {
        c.current_address = c.base_address;
        c.current_count = c.base_count;
      } else {
        c.masked = true;
      }
    }
  }
  return t;
}

uint8_t Dma8237Pair::Port::Read(uint16_t offset) {
  // On the second controller offsets 0x14 and 0x15 both reach register 0x0A.
  return pair_.ReadRegister(controller_, uint8_t(controller_ ? (offset >> 1) : offset));
}

void Dma8237Pair::Port::Write(uint16_t offset, uint8_t value) {
  pair_.WriteRegister(controller_, uint8_t(controller_ ? (offset >> 1) : offset), value);
}

uint8_t Dma8237Pair::ReadRegister(int controller, uint8_t reg) {
  Controller& k = controllers_[controller];
  if (reg < kStatusCommand) {
    const Channel& c = channels_[controller * 4 + (reg >> 1)];
    const uint16_t value = (reg & 1) ? c.current_count : c.current_address;
    // One flip-flop serves all addresses and counts of a controller, for reads and writes alike,
    // so bytes must be accessed in pairs: 0x1234 reads as 0x34, then 0x12.
    const uint8_t byte = k.flip_flop ? uint8_t(value >> 8) : uint8_t(value);
    k.flip_flop = !k.flip_flop;
    return byte;
  }
  switch (reg) {
    case kStatusCommand: {
      uint8_t requests = 0;
      for (int i = 0; i < 4; ++i)
        if (channels_[controller * 4 + i].request) requests |= uint8_t(1u << i);
      // A terminal count on channel 1 with requests on channels 0 and 3 reads as 0x92. Request
      // bits are rebuilt on each read, so the clearing below does not lose them.
      const uint8_t status = uint8_t(k.status | (requests << kStatusRequestShift));
      k.status = 0;  // reading clears the terminal-count bits
      return status;
    }
    case kMasterClear:
      return 0;  // the temporary register: no memory-to-memory transfers
    default:
      return 0xFF;
  }
}

void Dma8237Pair::WriteRegister(int controller, uint8_t reg, uint8_t value) {
  Controller& k = controllers_[controller];
  Channel* const first = &channels_[controller * 4];
  if (reg < kStatusCommand) {
    Channel& c = first[reg >> 1];
    uint16_t& base = (reg & 1) ? c.base_count : c.base_address;
    uint16_t& current = (reg & 1) ? c.current_count : c.current_address;
    // Each write replaces one half: over 0xABCD, the bytes 0x34 and 0x12 give 0xAB34, then 0x1234.
    // The current register holds that mixed value in between.
    base = k.flip_flop ? uint16_t((base & 0x00FF) | (value << 8)) : uint16_t((base & 0xFF00) | value);
    current = base;  // a write loads base and current together
    k.flip_flop = !k.flip_flop;
    return;
  }
  switch (reg) {
    case kStatusCommand:
      k.command = value;
      break;
    case kRequest:
      k.request = value;
      break;
    case kSingleMask:
      // 0x05 masks the controller's channel 1 and 0x01 unmasks it; on the second controller that
      // is channel 5.
      first[value & kModeChannelMask].masked = value & kMaskSet;
      break;
    case kMode:
      // 0x59 selects channel 1 and stores 0x58: single, auto-initialize, memory to device.
      first[value & kModeChannelMask].mode = uint8_t(value & ~kModeChannelMask);
      break;
    case kClearFlipFlop:
      k.flip_flop = false;
      break;
    case kMasterClear:
      // Command, status, request and flip-flop are cleared, while the channels keep their
      // addresses, counts, modes and pages.
      k = Controller{};
      for (int i = 0; i < 4; ++i) first[i].masked = true;
      break;
    case kClearMask:
      for (int i = 0; i < 4; ++i) first[i].masked = false;
      break;
    case kWriteAllMask:
      // 0x0E opens channel 0 and masks the other three.
      for (int i = 0; i < 4; ++i) first[i].masked = value & (1u << i);
      break;
  }
}

// A port that belongs to no channel gives null; the page ports then read 0xFF and drop writes.
Dma8237Pair::Channel* Dma8237Pair::PageChannel(uint16_t port) {
  for (int ch = 0; ch < 8; ++ch)
    if (kPagePort[ch] == port) return &channels_[ch];
  return nullptr;
}

uint8_t Dma8237Pair::PagePort::Read(uint16_t offset) {
  Channel* c = pair_.PageChannel(uint16_t(base_ + offset));
  return c ? c->page : 0xFF;
}

void Dma8237Pair::PagePort::Write(uint16_t offset, uint8_t value) {
  if (Channel* c = pair_.PageChannel(uint16_t(base_ + offset))) c->page = value;
}

}  // namespace hw
