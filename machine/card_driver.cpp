/*
 * Gives a test or player one C++ call per driver API function: each method loads a register set,
 * enters the driver through the one Ring3Client, and turns the registers or the carry flag into
 * its result. The carry flag lives in the client, so methods that report refusal read it straight
 * after their own call. Buffers come from the client's allocator and reach the driver as 16:16
 * addresses, while wave headers and data are filled through their linear addresses. For a stream,
 * a buffer is allocated, filled, queued, and then watched through the flags in its header.
 */
#include "machine/card_driver.h"

#include <algorithm>

#include "platform/io_access.h"
#include "platform/memory.h"
#include "platform/vmm.h"

namespace machine {

namespace api = shared::qfm3cv;

CardDriver::CardDriver(Pc& pc, uint32_t vm, Ring3Client::Mode mode) : pc_(pc), client_(pc, vm, mode) {}

platform::ClientRegs CardDriver::Call(uint16_t function, platform::ClientRegs in) {
  return client_.Call(function, in);
}

// The allocation is at least 4 bytes because the size dword is written even when fewer bytes are
// asked for. AX must be exactly 1 for success. The result holds `bytes` bytes, so an accessor
// reading past them throws from `at()`.
std::optional<CardDriver::InstanceCopy> CardDriver::CopyInstance(uint32_t key, uint16_t bytes) {
  // The first dword of the buffer tells the driver how much to copy.
  const Far copy = client_.Alloc(std::max<uint32_t>(bytes, 4));
  // Little-endian, with the upper half zero because `bytes` is 16 bits wide: 0x0123 is stored as
  // 23 01 00 00.
  client_.Write(copy, {uint8_t(bytes), uint8_t(bytes >> 8), 0, 0});
  platform::ClientRegs in{};
  in.ecx = key;
  in.es = copy.segment;
  in.ebx = copy.offset;
  if (CallAx(api::kCopyInstance, in) != 1) return std::nullopt;
  return InstanceCopy{client_.Read(copy, bytes)};
}

uint16_t CardDriver::Acquire(uint16_t base, uint32_t resource) {
  platform::ClientRegs in{};
  in.eax = base;
  in.ebx = resource;
  return CallAx(api::kAcquire, in);
}

bool CardDriver::SetPowerMode(uint32_t key, int32_t mode, uint32_t delay_ms) {
  platform::ClientRegs in{};
  // The cast keeps the bit pattern of a negative mode: -1 goes out as 0xFFFFFFFF.
  in.eax = uint32_t(mode);
  in.ebx = delay_ms;
  in.ecx = key;
  Call(shared::qfm3cv::kSetPowerMode, in);
  return !carry();
}

bool CardDriver::StorePowerMode(uint32_t key, int32_t mode, uint32_t delay_ms) {
  platform::ClientRegs in{};
  in.eax = uint32_t(mode);
  in.ebx = delay_ms;
  in.ecx = key;
  Call(shared::qfm3cv::kStorePowerMode, in);
  return !carry();
}

std::optional<uint32_t> CardDriver::GetPowerState(uint32_t key, uint32_t what) {
  platform::ClientRegs in{};
  in.eax = what;
  in.ecx = key;
  const platform::ClientRegs out = Call(shared::qfm3cv::kGetPowerState, in);
  // Refusal shows only in the carry flag, so a reported value of 0 stays distinct from no answer.
  if (carry()) return std::nullopt;
  // The masks drop the upper register halves, which are no part of DX:AX. DX = 0x0001 and AX =
  // 0x86A0 give 0x000186A0, or 100000.
  return (out.edx & 0xFFFF) << 16 | (out.eax & 0xFFFF);
}

bool CardDriver::DirectCodecBegin(uint32_t key, uint32_t rate, uint16_t capture_format) {
  platform::ClientRegs in{};
  in.ecx = key;
  in.eax = rate;
  in.ebx = capture_format;
  Call(api::kDirectCodecBegin, in);
  return !carry();
}

bool CardDriver::MicBoost(uint32_t key, bool on) {
  platform::ClientRegs in{};
  in.ecx = key;
  in.eax = on ? 1 : 0;
  Call(api::kMicBoost, in);
  return !carry();
}

uint32_t CardDriver::GetOptions() {
  const platform::ClientRegs out = Call(api::kGetOptions);
  return (out.edx & 0xFFFF) << 16 | (out.eax & 0xFFFF);
}

uint16_t CardDriver::Release(uint16_t base, uint32_t resource) {
  platform::ClientRegs in{};
  in.eax = base;
  in.ebx = resource;
  return CallAx(api::kRelease, in);
}

void CardDriver::UnmaskLine(uint8_t irq) {
  auto& vmm = pc_.vmm();
  const uint32_t vm = client_.vm();
  const uint16_t port = irq < 8 ? 0x21 : 0xA1;
  const uint8_t mask = uint8_t(vmm.VmIo(vm, port, platform::kByteInput, 0));
  vmm.VmIo(vm, port, platform::kByteOutput, uint8_t(mask & ~(1u << (irq & 7))));
  if (irq >= 8) {
    const uint8_t master = uint8_t(vmm.VmIo(vm, 0x21, platform::kByteInput, 0));
    vmm.VmIo(vm, 0x21, platform::kByteOutput, uint8_t(master & ~0x04));  // the cascade line
  }
}

uint32_t CardDriver::SynthGet(uint32_t what) {
  const platform::ClientRegs out = Call(api::kSynthGet, Eax(what));
  // The high half comes from BX here, not from DX as in GetOptions and GetPowerState.
  return (out.ebx & 0xFFFF) << 16 | (out.eax & 0xFFFF);
}

uint16_t CardDriver::StreamOpen(uint32_t callback) { return CallAx(api::kStreamOpen, Eax(callback)); }

uint16_t CardDriver::StreamStart(uint32_t key, uint32_t rate, uint8_t format, uint8_t expand) {
  platform::ClientRegs in{};
  in.ecx = key;
  in.eax = rate;
  // Format sits in the low byte and `expand` in bits 16-23: expand 1 with format 3 gives
  // 0x00010003.
  in.ebx = uint32_t(expand) << 16 | format;
  return CallAx(api::kStreamStart, in);
}

uint16_t CardDriver::StreamStop(uint32_t key) {
  platform::ClientRegs in{};
  in.ecx = key;
  return CallAx(api::kStreamStop, in);
}

uint16_t CardDriver::StreamSetVolume(uint32_t volume) { return CallAx(api::kStreamSetVolume, Eax(volume)); }

// Only reserves memory; FillBuffer or ResetHeader must write the header before it is queued. An
// empty buffer still gets one byte, so that it has an address to hand over.
CardDriver::WaveBuffer CardDriver::AllocBuffer(uint32_t data_bytes, uint32_t header_bytes) {
  const Far header = client_.Alloc(header_bytes);
  const Far data = client_.Alloc(std::max<uint32_t>(data_bytes, 1));
  return {header, data};
}

// The caller keeps `data` within the room AllocBuffer was asked for.
void CardDriver::FillBuffer(const WaveBuffer& b, std::span<const uint8_t> data, uint32_t flags, uint32_t loops) {
  ResetHeader(b, uint32_t(data.size()), flags, loops);
  if (!data.empty()) pc_.memory().WriteBytes(b.data.linear, data.data(), uint32_t(data.size()));
}

void CardDriver::ResetHeader(const WaveBuffer& b, uint32_t length, uint32_t flags, uint32_t loops) {
  auto& mem = pc_.memory();
  // The zeroing has to come first, since it would wipe the three fields. Together with the flags
  // write it also drops a done bit left from an earlier pass.
  mem.Fill(b.header.linear, 0, b.header.size);
  mem.Write32(b.header.linear + api::kWaveHdrLength, length);
  mem.Write32(b.header.linear + api::kWaveHdrFlags, flags);
  mem.Write32(b.header.linear + api::kWaveHdrLoops, loops);
}

uint16_t CardDriver::Queue(uint32_t key, const WaveBuffer& b) {
  platform::ClientRegs in{};
  in.ecx = key;
  // Segment in the high word: 0x0047:0x0010 becomes 0x00470010.
  in.eax = FarAddress(b.header);
  in.ebx = FarAddress(b.data);
  return CallAx(api::kStreamAddBuffer, in);
}

// Reads the program's memory without an API call, so polling Done leaves the carry flag of the
// last call alone.
uint32_t CardDriver::Flags(const WaveBuffer& b) { return pc_.memory().Read32(b.header.linear + api::kWaveHdrFlags); }

uint16_t CardDriver::SynthStart(uint32_t key) {
  platform::ClientRegs in{};
  in.ecx = key;
  return CallAx(api::kSynthStart, in);
}

uint16_t CardDriver::SynthShortMsg(uint32_t key, uint32_t message) {
  platform::ClientRegs in{};
  in.ecx = key;
  in.eax = message;
  return CallAx(api::kSynthShortMsg, in);
}

uint16_t CardDriver::SynthLongMsg(uint32_t key, std::span<const uint8_t> bytes) {
  // Allocated on the first message and reused afterwards, so each message overwrites the one
  // before.
  if (!sysex_) sysex_ = client_.Alloc(0x10000);
  // A longer block is cut to the buffer's size without an error, and EBX then carries the cut
  // length.
  const size_t n = std::min<size_t>(bytes.size(), sysex_->size);
  client_.Write(*sysex_, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n)));
  platform::ClientRegs in{};
  in.ecx = key;
  in.eax = FarAddress(*sysex_);
  in.ebx = uint32_t(n);
  return CallAx(api::kSynthLongMsg, in);
}

}  // namespace machine
