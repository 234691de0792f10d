// Test rig for the mixer: the driver alone on a platform (the one test machine's lone-driver
// form), fetch callbacks served from byte vectors, and an output block.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "platform/code_table.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/regs.h"
#include "platform/vmm.h"
#include "tests/support/lone_driver.h"
#include "shared/sample_format.h"
#include "shared/vblend_api.h"
#include "vblend/vblend.h"

namespace vblend_test {

namespace api = shared::vblend;
using shared::SampleFormat;

inline constexpr uint8_t kFill = 0x55;  // what the output block holds before a render

// A supply routine serving the frames of `data` in order, silence once they run out.
struct Source {
  explicit Source(uint32_t f, std::vector<uint8_t> d = {}) : format(f), data(std::move(d)) {}

  uint32_t format = 0;
  std::vector<uint8_t> data;
  uint32_t cursor = 0;                 // frames delivered so far
  std::vector<uint32_t> asked;         // ECX of every call
  std::vector<uint32_t> destinations;  // EBX of every call
  std::vector<uint32_t> user_values;   // EDX of every call
  std::set<uint32_t> pause_calls;      // call indexes answered with "pause"
  std::function<void()> during_call;   // runs inside the callback

  uint32_t frame_bytes() const { return shared::FrameBytes(SampleFormat(format)); }
  uint32_t frames() const { return uint32_t(data.size() / frame_bytes()); }
};

class MixerRig : public rig::LoneDriver {
 public:
  explicit MixerRig(std::function<void(platform::Platform&)> before_boot = {})
      : LoneDriver(16u << 20, vblend::MakeDriver, before_boot) {
    const platform::PageAllocation block = Pages(kOutPages);
    out = block.linear;
    out_handle = block.handle;
  }

  platform::Regs Call(api::Service service, platform::Regs r) { return Service(api::ServiceNumber(service), r); }
  uint32_t CallEax(api::Service service, platform::Regs r) { return Call(service, r).eax; }

  uint32_t Open(uint32_t rate, uint32_t format, uint32_t fetch = 0, uint32_t user = 0, uint32_t dma = 1) {
    platform::Regs r;
    r.eax = rate;
    r.ebx = format;
    r.ecx = fetch;
    r.edx = user;
    r.edi = dma;
    return CallEax(api::kOpen, r);
  }
  uint32_t OnHandle(api::Service service, uint32_t handle, uint32_t eax = 0) {
    platform::Regs r;
    r.edx = handle;
    r.eax = eax;
    return CallEax(service, r);
  }
  uint32_t Close(uint32_t h) { return OnHandle(api::kClose, h); }
  uint32_t Run(uint32_t h) { return OnHandle(api::kRun, h); }
  uint32_t Pause(uint32_t h) { return OnHandle(api::kPause, h); }
  uint32_t Peak(uint32_t h) { return OnHandle(api::kGetPeak, h); }
  uint32_t SetVolume(uint32_t h, uint32_t volume) { return OnHandle(api::kSetVolume, h, volume); }
  uint32_t SetFormat(uint32_t h, uint32_t rate, uint32_t format, uint32_t fetch = 0, uint32_t user = 0) {
    platform::Regs r;
    r.edi = h;
    r.eax = rate;
    r.ebx = format;
    r.ecx = fetch;
    r.edx = user;
    return CallEax(api::kSetFormat, r);
  }
  uint32_t Render(uint32_t frames, uint32_t buffer = 0) {
    platform::Regs r;
    r.ebx = buffer ? buffer : out;
    r.ecx = frames;
    return CallEax(api::kRender, r);
  }

  // A fetch callback (code address) that serves `source`.
  uint32_t AddSource(Source& source) {
    return plat.code.Register("test_fetch", [this, &source](platform::Regs& r) {
      source.asked.push_back(r.ecx);
      source.destinations.push_back(r.ebx);
      source.user_values.push_back(r.edx);
      const uint32_t call = uint32_t(source.asked.size() - 1);
      const uint32_t fb = source.frame_bytes();
      if (r.ecx) {
        std::span<uint8_t> dst = plat.memory.Span(r.ebx, r.ecx * fb);
        const bool is16 = shared::Is16Bit(SampleFormat(source.format));
        for (uint32_t f = 0; f < r.ecx; ++f, ++source.cursor) {
          for (uint32_t b = 0; b < fb; ++b) {
            const size_t at = size_t(source.cursor) * fb + b;
            dst[f * fb + b] = at < source.data.size() ? source.data[at] : (is16 ? 0 : 0x80);
          }
        }
      }
      if (source.during_call) source.during_call();
      r = platform::Regs{};  // the mixer must not rely on anything a callback leaves
      r.esi = r.edi = r.ebp = 0xDEADBEEF;
      r.eax = source.pause_calls.count(call) ? 1 : 0;
    });
  }

  void FillOut(uint8_t value = kFill) { plat.memory.Fill(out, value, kOutPages * platform::kPageSize); }
  std::vector<uint8_t> OutBytes(uint32_t len) const {
    std::vector<uint8_t> v(len);
    plat.memory.ReadBytes(out, v.data(), len);
    return v;
  }

  static constexpr uint32_t kOutPages = 4;
  uint32_t out = 0;
  uint32_t out_handle = 0;
};

}  // namespace vblend_test
