// The playback rig: boots the standard configuration-mode machine and acts as the card's
// ring-3 driver in the system VM.
#include "platform/platform.h"
#include "tests/support/ring_rig.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/memory.h"
#include "platform/vpicd.h"
#include "vqfm3cv/core/instance.h"

namespace ringtest {

using platform::ClientRegs;

namespace {
// The extra text goes at the end of the default SYSTEM.INI, so keys without a section header of
// their own join its last section.
rig::MachineOptions Options(const std::string& extra_ini, uint8_t generation,
                            std::function<bool(const platform::PageRequest&)> fail_pages) {
  rig::MachineOptions o;
  o.system_ini = machine::DefaultSystemIni() + extra_ini;
  o.generation = generation;
  o.fail_boot_pages = std::move(fail_pages);
  return o;
}
}  // namespace

// The callback captures `this`; it stays valid because the machine member cannot be copied or
// moved, and that member is destroyed before `callbacks`.
RingPc::RingPc(const std::string& extra_ini, uint8_t generation,
               std::function<bool(const platform::PageRequest&)> fail_pages)
    : machine_(Options(extra_ini, generation, std::move(fail_pages))) {
  const uint32_t vm = card().vm();
  pc().vmm().RegisterRing3Code(vm, kCallbackSegment, kCallbackOffset, [this](uint32_t v) {
    // Far return address, then the reference's low and high words.
    auto& vmm = pc().vmm();
    const ClientRegs& c = vmm.Client(v);
    // Only the low 16 bits of ESP count on this segmented stack; the far return address takes its
    // first 4 bytes, so the reference is at sp + 4.
    const uint32_t sp = vmm.MapFlat(v, c.ss, uint16_t(c.esp));
    callbacks.push_back(pc().memory().Read32(sp + 4));
  });
}

void RingPc::SetLineMasked(bool masked) {
  pc().plat().vpicd.SetVirtualMask(card().vm(), Inst().WssIrq, masked);
}

// The callback pointer is segment:offset, 0x40000100, and must match the address registered in the
// constructor; 0 opens without one.
uint16_t RingPc::Open(bool with_callback, bool unmask_line) {
  if (unmask_line) SetLineMasked(false);
  card().Acquire(Inst().WssBase, api::kResWaveOut);
  EXPECT_FALSE(card().carry());
  return card().StreamOpen(with_callback ? (uint32_t(kCallbackSegment) << 16 | kCallbackOffset) : 0);
}

void RingPc::OpenAndStart(uint32_t rate, uint8_t format, uint8_t expand) {
  ASSERT_EQ(Open(), 0);
  SetVolume(kFullVolume);
  ASSERT_EQ(Start(rate, format, expand), 0);
}

Buffer RingPc::MakeBuffer(const std::vector<uint8_t>& data, uint32_t flags, uint32_t loops) {
  const Buffer b = card().AllocBuffer(uint32_t(data.size()), api::kWaveHdrBytes);
  card().FillBuffer(b, data, flags | api::kWhdrInQueue, loops);
  return b;
}

Buffer RingPc::QueueBytes(const std::vector<uint8_t>& data, uint32_t flags, uint32_t loops) {
  Buffer b = MakeBuffer(data, flags, loops);
  EXPECT_EQ(Queue(b), 0);
  return b;
}

uint32_t RingPc::Position(uint16_t unit) {
  ClientRegs in{};
  in.eax = unit;
  const ClientRegs out = Call(api::kStreamGetPosition, in);
  // The position comes back whole in EAX with its high word repeated in EBX: 0x00012345 gives EBX
  // 1.
  EXPECT_EQ(out.ebx, out.eax >> 16);
  return out.eax;
}

std::vector<uint8_t> Stereo16(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out;
  for (int16_t s : samples) out.push_back(uint8_t(s)), out.push_back(uint8_t(uint16_t(s) >> 8));
  return out;
}

// With start 1 the frames run (1, -1), (8, -6), (15, -11). The left channel wraps to -32768 at
// frame 4681. A start of 0 would make frame 0 silent, and AfterSilence would drop it.
std::vector<int16_t> Ramp(uint32_t frames, int16_t start) {
  std::vector<int16_t> out;
  for (uint32_t i = 0; i < frames; ++i) {
    out.push_back(int16_t(start + 7 * i));
    out.push_back(int16_t(-start - 5 * int32_t(i)));
  }
  return out;
}

// Steps by whole frames so left and right stay paired: {0, 0, 0, 5} gives one lead frame and {0,
// 5}.
std::vector<int16_t> AfterSilence(const std::vector<int16_t>& dac, size_t* lead_frames) {
  size_t i = 0;
  while (i + 1 < dac.size() && dac[i] == 0 && dac[i + 1] == 0) i += 2;
  if (lead_frames) *lead_frames = i / 2;
  return {dac.begin() + long(i), dac.end()};
}

}  // namespace ringtest
