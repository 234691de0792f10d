#include "fuzz/fuzz_pc.h"

#include <algorithm>

#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/vmm.h"
#include "platform/vpicd.h"
#include "vqfm3cv/core/instance.h"

namespace qfm3fuzz {

namespace {
// Buffer sizes per caller after the headers: small ones for odd lengths, one of a whole segment.
constexpr uint32_t kDataSizes[] = {256, 4096, 16384, 0x10000};
constexpr uint32_t kRates[] = {5510, 8000, 11025, 22050, 32000, 44100, 48000, 0, 1, 100000};
}  // namespace

FuzzPc::FuzzPc(const std::string& system_ini) : pc_(machine::MakeStandardPc(system_ini)) {
  booted_ = pc_->Boot();
  if (!booted_) return;
  driver_ = static_cast<vqfm3cv::Vqfm3cv*>(pc_->driver(vqfm3cv::kDeviceId));
  callers_.push_back(MakeCaller(pc_->vmm().sys_vm(), machine::Ring3Client::Mode::Protected));
}

FuzzPc::~FuzzPc() {
  if (!booted_) return;
  while (callers_.size() > 1) EndDosVm(1);
  pc_->Shutdown();
}

Caller FuzzPc::MakeCaller(uint32_t vm, machine::Ring3Client::Mode mode) {
  Caller c;
  c.vm = vm;
  c.client = std::make_unique<machine::Ring3Client>(*pc_, vm, mode);
  for (size_t i = 0; i < Caller::kHeaders; ++i) c.buffers.push_back(c.client->Alloc(kHeaderBytes));
  for (uint32_t size : kDataSizes) c.buffers.push_back(c.client->Alloc(size));
  PlaceCallback(vm, kCallbackSegment, kCallbackOffset);
  return c;
}

void FuzzPc::PlaceCallback(uint32_t vm, uint16_t segment, uint16_t offset) {
  pc_->vmm().RegisterRing3Code(vm, segment, offset, [this, vm](uint32_t) {
    for (Caller& other : callers_)
      if (other.vm == vm) ++other.callbacks;
  });
}

uint32_t FuzzPc::InstanceKey() const {
  return driver_ ? uint32_t(driver_->Instance(driver_->core.CurrentInstance).InstanceKey) : 0;
}
uint16_t FuzzPc::WssBase() const {
  return driver_ ? uint16_t(driver_->Instance(driver_->core.CurrentInstance).WssBase) : 0x530;
}
uint8_t FuzzPc::WssIrq() const {
  return driver_ ? uint8_t(driver_->Instance(driver_->core.CurrentInstance).WssIrq) : 0;
}

bool FuzzPc::CreateDosVm() {
  if (callers_.size() > kMaxDosVms) return false;
  const uint32_t vm = pc_->CreateVm();
  if (!vm) return false;
  callers_.push_back(MakeCaller(vm, machine::Ring3Client::Mode::V86));
  return true;
}

void FuzzPc::EndDosVm(size_t i) {
  if (callers_.size() < 2) return;
  const size_t at = 1 + i % (callers_.size() - 1);
  const uint32_t vm = callers_[at].vm;
  callers_.erase(callers_.begin() + long(at));
  pc_->EndVm(vm);
}

void FuzzPc::SetLineMasked(Caller& c, bool masked) {
  const uint8_t irq = WssIrq();
  if (irq && irq < 16) pc_->plat().vpicd.SetVirtualMask(c.vm, irq, masked);
}

bool FuzzPc::Run(uint64_t us) {
  us = std::min({us, kMaxRunUs, kMaxSimulatedUs - std::min(simulated_us_, kMaxSimulatedUs)});
  if (us == 0) return false;
  simulated_us_ += us;
  pc_->RunFor(us);
  return true;
}

platform::ClientRegs FuzzPc::Call(Caller& c, uint16_t fn, platform::ClientRegs in, uint16_t edx_high) {
  if (!driver_) return in;
  // A ring-3 driver's done callback is code of its own: whatever address it passes holds some.
  if (fn == api::kStreamOpen && in.eax) PlaceCallback(c.vm, uint16_t(in.eax >> 16), uint16_t(in.eax));
  return c.client->Call(fn, in, edx_high);
}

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

uint32_t ConsumeRegister(FuzzedDataProvider& in, FuzzPc& pc, Caller& c) {
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return in.ConsumeIntegral<uint32_t>();
    case 1: return in.ConsumeIntegralInRange<uint32_t>(0, 15);
    case 2: {
      const auto& f = c.buffers[in.ConsumeIntegralInRange<size_t>(0, c.buffers.size() - 1)];
      return Caller::FarValue(f, in.ConsumeIntegralInRange<uint32_t>(0, f.size + 16));
    }
    case 3: return pc.InstanceKey();
    case 4: return pc.WssBase();
    case 5: return kRates[in.ConsumeIntegralInRange<size_t>(0, std::size(kRates) - 1)];
    case 6: return in.ConsumeIntegralInRange<uint32_t>(0, 0x20000);
    default: return 0xFFFFFFFF;
  }
}

uint16_t ConsumeSegment(FuzzedDataProvider& in, Caller& c) {
  if (in.ConsumeBool()) return in.ConsumeIntegral<uint16_t>();
  return c.buffers[in.ConsumeIntegralInRange<size_t>(0, c.buffers.size() - 1)].segment;
}

}  // namespace qfm3fuzz
