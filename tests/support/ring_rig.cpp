// The playback rig: boots the standard configuration-mode machine and acts as the card's
// ring-3 driver in the system VM.
#include "tests/support/ring_rig.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ringtest {

using platform::ClientRegs;

RingPc::RingPc(const std::string& extra_ini, uint8_t generation,
               std::function<bool(const platform::PageRequest&)> fail_pages) {
  pc_ = std::make_unique<machine::Pc>(machine::DefaultSystemIni() + extra_ini);
  chip_ = machine::AddConfigModeChip(*pc_, generation);
  machine::AddDrivers(*pc_);
  pc_->vmm().fail_page_allocate = std::move(fail_pages);
  if (!pc_->Boot()) throw std::runtime_error("boot failed");
  pc_->vmm().fail_page_allocate = nullptr;
  driver_ = static_cast<vqfm3cv::Vqfm3cv*>(pc_->driver(vqfm3cv::kDeviceId));
  const uint32_t vm = pc_->vmm().sys_vm();
  client_ = std::make_unique<machine::Ring3Client>(*pc_, vm);
  pc_->vmm().RegisterRing3Code(vm, kCallbackSegment, kCallbackOffset, [this](uint32_t v) {
    // Far return address, then the reference's low and high words.
    auto& vmm = pc_->vmm();
    const ClientRegs& c = vmm.Client(v);
    const uint32_t sp = vmm.MapFlat(v, c.ss, uint16_t(c.esp));
    callbacks.push_back(pc_->memory().Read32(sp + 4));
  });
}

ClientRegs RingPc::Call(uint16_t fn, ClientRegs in) { return client_->Call(fn, in); }

void RingPc::SetLineMasked(bool masked) {
  pc_->plat().vpicd.SetVirtualMask(client_->vm(), Inst().WssIrq, masked);
}

uint16_t RingPc::Open(bool with_callback, bool unmask_line) {
  if (unmask_line) SetLineMasked(false);
  ClientRegs in{};
  in.eax = Inst().WssBase;
  in.ebx = kResWaveOut;
  Call(kAcquire, in);
  EXPECT_FALSE(client_->carry());
  in = {};
  in.eax = with_callback ? (uint32_t(kCallbackSegment) << 16 | kCallbackOffset) : 0;
  return CallAx(kOpen, in);
}

uint16_t RingPc::Start(uint32_t rate, uint8_t format, uint8_t expand) {
  ClientRegs in{};
  in.ecx = key();
  in.eax = rate;
  in.ebx = uint32_t(expand) << 16 | format;
  return CallAx(kStart, in);
}

uint16_t RingPc::SetVolume(uint32_t volume) {
  ClientRegs in{};
  in.eax = volume;
  return CallAx(kSetVolume, in);
}

void RingPc::OpenAndStart(uint32_t rate, uint8_t format, uint8_t expand) {
  ASSERT_EQ(Open(), 0);
  SetVolume(kFullVolume);
  ASSERT_EQ(Start(rate, format, expand), 0);
}

Buffer RingPc::MakeBuffer(const std::vector<uint8_t>& data, uint32_t flags, uint32_t loops) {
  Buffer b{client_->Alloc(24), client_->Alloc(uint32_t(std::max<size_t>(data.size(), 1)))};
  std::vector<uint8_t> header(24, 0);
  const uint32_t length = uint32_t(data.size());
  const uint32_t in_queue = flags | 0x10;
  for (int i = 0; i < 4; ++i) {
    header[4 + i] = uint8_t(length >> (8 * i));
    header[16 + i] = uint8_t(in_queue >> (8 * i));
    header[20 + i] = uint8_t(loops >> (8 * i));
  }
  client_->Write(b.header, header);
  if (!data.empty()) client_->Write(b.data, data);
  return b;
}

uint16_t RingPc::Queue(const Buffer& b) {
  ClientRegs in{};
  in.ecx = key();
  in.eax = uint32_t(b.header.segment) << 16 | b.header.offset;
  in.ebx = uint32_t(b.data.segment) << 16 | b.data.offset;
  return CallAx(kAddBuffer, in);
}

Buffer RingPc::QueueBytes(const std::vector<uint8_t>& data, uint32_t flags, uint32_t loops) {
  Buffer b = MakeBuffer(data, flags, loops);
  EXPECT_EQ(Queue(b), 0);
  return b;
}

uint32_t RingPc::Flags(const Buffer& b) { return pc_->memory().Read32(b.header.linear + 16); }

uint32_t RingPc::Position(uint16_t unit) {
  ClientRegs in{};
  in.eax = unit;
  const ClientRegs out = Call(kPosition, in);
  EXPECT_EQ(out.ebx, out.eax >> 16);
  return out.eax;
}

std::vector<uint8_t> Stereo16(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out;
  for (int16_t s : samples) out.push_back(uint8_t(s)), out.push_back(uint8_t(uint16_t(s) >> 8));
  return out;
}

std::vector<int16_t> Ramp(uint32_t frames, int16_t start) {
  std::vector<int16_t> out;
  for (uint32_t i = 0; i < frames; ++i) {
    out.push_back(int16_t(start + 7 * i));
    out.push_back(int16_t(-start - 5 * int32_t(i)));
  }
  return out;
}

std::vector<int16_t> AfterSilence(const std::vector<int16_t>& dac, size_t* lead_frames) {
  size_t i = 0;
  while (i + 1 < dac.size() && dac[i] == 0 && dac[i + 1] == 0) i += 2;
  if (lead_frames) *lead_frames = i / 2;
  return {dac.begin() + long(i), dac.end()};
}

}  // namespace ringtest
