// MIDI byte streams into the synthesizer on the standard PC, either through the hardware driver's
// short and long message functions (API 37 and 38, after its open and start) or through the
// synthesizer's services with the registers the hardware driver uses, rendering between chunks.
// The first bytes pick the path and the settings; the rest is chunks of MIDI bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_pc.h"
#include "platform/client_regs.h"
#include "platform/code_table.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/regs.h"
#include "platform/services.h"
#include "platform/vmm.h"
#include "shared/vtone_api.h"

namespace {

namespace tone = shared::vtone;
using qfm3fuzz::Caller;
using qfm3fuzz::FuzzPc;
using platform::ClientRegs;

constexpr int kMaxChunks = 48;
constexpr size_t kMaxChunkBytes = 512;
constexpr uint32_t kMaxRenderFrames = 4096;
constexpr uint32_t kRates[] = {11025, 22050, 44100, 0, 8000, 48000};
constexpr uint32_t kVoices[] = {8, 16, 24, 32, 0, 33};

template <size_t N>
uint32_t Pick(FuzzedDataProvider& in, const uint32_t (&table)[N]) {
  return table[in.ConsumeIntegralInRange<size_t>(0, N - 1)];
}

// Splits MIDI bytes into messages as a sender would: channel messages with running status,
// System Exclusive from F0 to F7 (or to the end of the chunk), other system messages alone.
template <class ShortFn, class LongFn>
void SendStream(const std::vector<uint8_t>& bytes, uint8_t& running, ShortFn send_short, LongFn send_long) {
  size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] == 0xF0) {
      size_t end = i + 1;
      while (end < bytes.size() && bytes[end] != 0xF7) ++end;
      end = std::min(end + 1, bytes.size());
      send_long(std::vector<uint8_t>(bytes.begin() + long(i), bytes.begin() + long(end)));
      running = 0;
      i = end;
      continue;
    }
    uint8_t status = running;
    if (bytes[i] & 0x80) {
      status = bytes[i++];
      if (status >= 0xF0) {
        running = 0;
        uint32_t message = status;
        const int data = status == 0xF2 ? 2 : (status == 0xF1 || status == 0xF3) ? 1 : 0;
        for (int k = 0; k < data && i < bytes.size(); ++k) message |= uint32_t(bytes[i++]) << (8 * (k + 1));
        send_short(message);
        continue;
      }
      running = status;
    }
    if (!status) {  // a data byte with no status to run on
      ++i;
      continue;
    }
    const int data = ((status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0) ? 1 : 2;
    uint32_t message = status;
    for (int k = 0; k < data && i < bytes.size(); ++k) message |= uint32_t(bytes[i++]) << (8 * (k + 1));
    send_short(message);
  }
}

// Through the API from the system VM, as the card's ring-3 driver does.
void ThroughApi(FuzzedDataProvider& in, FuzzPc& pc) {
  Caller& sys = pc.caller(0);
  pc.SetLineMasked(sys, false);
  auto call = [&pc, &sys](uint16_t fn, uint32_t eax = 0, uint32_t ebx = 0) {
    ClientRegs r{};
    r.eax = eax;
    r.ebx = ebx;
    r.ecx = pc.InstanceKey();
    return pc.Call(sys, fn, r);
  };
  call(qfm3fuzz::api::kSynthOpen);
  if (in.ConsumeBool()) call(qfm3fuzz::api::kSynthSetRate, Pick(in, kRates));
  if (in.ConsumeBool()) call(qfm3fuzz::api::kSynthSetVoices, Pick(in, kVoices));
  if (in.ConsumeBool()) call(qfm3fuzz::api::kSynthSetEffect, in.ConsumeIntegralInRange<uint32_t>(0, 3));
  call(qfm3fuzz::api::kSynthSetVolume, in.ConsumeBool() ? 0xFFFFFFFF : in.ConsumeIntegral<uint32_t>());
  call(qfm3fuzz::api::kSynthStart);
  const auto& sysex = sys.data(3);  // the segment-sized buffer
  uint8_t running = 0;
  for (int chunk = 0; chunk < kMaxChunks && in.remaining_bytes() > 0 && pc.TimeLeft(); ++chunk) {
    const uint64_t render_us = in.ConsumeIntegralInRange<uint64_t>(0, 20000);
    const uint8_t action = in.ConsumeIntegral<uint8_t>();
    const auto bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, kMaxChunkBytes));
    SendStream(
        bytes, running, [&](uint32_t message) { call(qfm3fuzz::api::kSynthShortMsg, message); },
        [&](const std::vector<uint8_t>& block) {
          sys.client->Write(sysex, block);
          call(qfm3fuzz::api::kSynthLongMsg, Caller::FarValue(sysex), uint32_t(block.size()));
        });
    // Now and then the ring-3 driver stops, resets or restarts the synthesizer between chunks.
    switch (action) {
      case 1: call(qfm3fuzz::api::kSynthStop); break;
      case 2: call(qfm3fuzz::api::kSynthStart); break;
      case 3: call(qfm3fuzz::api::kSynthReset); break;
      case 4: call(qfm3fuzz::api::kSynthClose), call(qfm3fuzz::api::kSynthOpen), call(qfm3fuzz::api::kSynthStart); break;
      default: break;
    }
    if (render_us) pc.Run(render_us);
  }
  call(qfm3fuzz::api::kSynthStop);
  call(qfm3fuzz::api::kSynthClose);
}

// Through the synthesizer's services, rendering through its render entry as the mixer calls it.
void ThroughServices(FuzzedDataProvider& in, FuzzPc& pc) {
  auto& plat = pc.pc().plat();
  auto service = [&plat](tone::Service s, uint32_t eax = 0, uint32_t ecx = 0, uint32_t esi = 0) {
    platform::Regs r;
    r.eax = eax;
    r.ecx = ecx;
    r.esi = esi;
    r.edx = tone::kHandle;
    plat.services.Call(tone::ServiceNumber(s), r);
    return r.eax;
  };
  const uint32_t out_pages = kMaxRenderFrames * 4 / platform::kPageSize;
  const auto out = plat.vmm.PageAllocate(out_pages, platform::kPgSys, 0, 0, 0, 0xFFFFF, platform::kPageFixed);
  const auto sysex = plat.vmm.PageAllocate(1, platform::kPgSys, 0, 0, 0, 0xFFFFF, platform::kPageFixed);
  if (!out.handle || !sysex.handle) __builtin_trap();
  service(tone::kOpen);
  service(tone::kSetParam, tone::kParamInterpolation, in.ConsumeIntegralInRange<uint32_t>(0, 1));
  service(tone::kSetParam, tone::kParamSend, in.ConsumeIntegralInRange<uint32_t>(0, 3));
  service(tone::kSetRate, Pick(in, kRates));
  service(tone::kSetPolyphony, tone::kPolyphonyKey, Pick(in, kVoices));
  service(tone::kSetMasterVolume, in.ConsumeBool() ? 0xFFFFFFFF : in.ConsumeIntegral<uint32_t>());
  service(tone::kStart);
  const uint32_t entry = service(tone::kSetParam, tone::kParamRenderEntry);
  uint8_t running = 0;
  for (int chunk = 0; chunk < kMaxChunks && in.remaining_bytes() > 0; ++chunk) {
    const uint32_t frames = in.ConsumeIntegralInRange<uint32_t>(0, kMaxRenderFrames);
    const auto bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, kMaxChunkBytes));
    SendStream(
        bytes, running, [&](uint32_t message) { service(tone::kShortMsg, message); },
        [&](const std::vector<uint8_t>& block) {
          const uint32_t count = uint32_t(std::min<size_t>(block.size(), platform::kPageSize));
          plat.memory.WriteBytes(sysex.linear, block.data(), count);
          service(tone::kLongMsg, 0, count, sysex.linear);
        });
    if (frames && plat.code.Contains(entry)) {
      platform::Regs r;
      r.ebx = out.linear;
      r.ecx = frames;
      r.edx = tone::kHandle;
      plat.code.Call(entry, r);
    }
  }
  service(tone::kStop);
  service(tone::kClose);
  plat.vmm.PageFree(out.handle, 0);
  plat.vmm.PageFree(sysex.handle, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  FuzzPc pc;
  if (!pc.booted() || !pc.driver()) __builtin_trap();
  if (in.ConsumeBool())
    ThroughServices(in, pc);
  else
    ThroughApi(in, pc);
  return 0;
}
