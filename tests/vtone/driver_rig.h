// Test rig for the synthesizer driver: the driver alone on a platform (the one test machine's
// lone-driver form), MIDI helpers, and renders through the render entry as the mixer calls it,
// into a buffer in simulated memory.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/code_table.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/regs.h"
#include "tests/support/lone_driver.h"
#include "shared/vtone_api.h"
#include "vtone/vtone.h"

namespace vtone_test {

namespace api = shared::vtone;

inline constexpr uint32_t kOutFrames = 4096;
inline constexpr uint16_t kFill = 0x5A5A;  // what the output buffer holds before a render

class DriverRig : public rig::LoneDriver {
 public:
  explicit DriverRig(std::function<void(platform::Platform&)> before_load = {})
      : LoneDriver(48u << 20, vtone::MakeDriver, before_load) {
    out = Pages(kOutFrames * 4 / platform::kPageSize + 1).linear;
  }

  platform::Regs Call(api::Service service, platform::Regs r) { return Service(api::ServiceNumber(service), r); }
  uint32_t CallEax(api::Service service, uint32_t eax = 0, uint32_t ecx = 0) {
    platform::Regs r;
    r.eax = eax;
    r.ecx = ecx;
    r.edx = api::kHandle;
    return Call(service, r).eax;
  }

  uint32_t Open() { return CallEax(api::kOpen); }
  uint32_t Close() { return CallEax(api::kClose); }
  uint32_t Start() { return CallEax(api::kStart); }
  uint32_t Stop() { return CallEax(api::kStop); }
  uint32_t Reset() { return CallEax(api::kReset); }
  uint32_t SetParam(uint32_t selector, uint32_t value) { return CallEax(api::kSetParam, selector, value); }
  uint32_t SetRate(uint32_t rate) { return CallEax(api::kSetRate, rate); }
  uint32_t SetPolyphony(uint32_t voices, uint32_t key = api::kPolyphonyKey) {
    return CallEax(api::kSetPolyphony, key, voices);
  }
  uint32_t ShortMsg(uint8_t status, uint8_t data1 = 0, uint8_t data2 = 0) {
    return CallEax(api::kShortMsg, uint32_t(status) | uint32_t(data1) << 8 | uint32_t(data2) << 16);
  }
  uint32_t NoteOn(int channel, int key, int velocity = 100) {
    return ShortMsg(uint8_t(0x90 | channel), uint8_t(key), uint8_t(velocity));
  }
  uint32_t NoteOff(int channel, int key) { return ShortMsg(uint8_t(0x80 | channel), uint8_t(key), 0); }

  // Open and start as the synthesizer link does: settings first, then the start.
  void OpenAndStart(uint32_t send_flags = 0, uint32_t rate = 22050, uint32_t voices = 24) {
    ASSERT_EQ(Open(), api::kHandle);
    ASSERT_EQ(SetParam(api::kParamInterpolation, 1), api::kOk);
    ASSERT_EQ(SetParam(api::kParamSend, send_flags), api::kOk);
    ASSERT_EQ(SetRate(rate), api::kOk);
    ASSERT_EQ(SetPolyphony(voices), api::kOk);
    ASSERT_EQ(Start(), api::kHandle);
  }

  uint32_t RenderEntry() { return SetParam(api::kParamRenderEntry, 0); }

  // The render entry called as the mixer's fetch callback; answers EAX.
  uint32_t Fetch(uint32_t frames, uint32_t buffer = 0, uint32_t user = 0x12345678) {
    platform::Regs r;
    r.eax = RenderEntry();
    r.ebx = buffer ? buffer : out;
    r.ecx = frames;
    r.edx = user;
    plat.code.Call(r.eax, r);
    return r.eax;
  }
  // VTONE_Render, the same work reached as a service.
  uint32_t RenderService(uint32_t frames) {
    platform::Regs r;
    r.ebx = out;
    r.ecx = frames;
    return Call(api::kRender, r).eax;
  }

  void FillOut(uint32_t frames = kOutFrames) {
    for (uint32_t i = 0; i < frames * 2; ++i) plat.memory.Write16(out + i * 2, kFill);
  }
  // Interleaved left, right samples of the first `frames` frames of the buffer.
  std::vector<int16_t> Samples(uint32_t frames, uint32_t buffer = 0) const {
    std::vector<int16_t> s(frames * 2);
    plat.memory.ReadBytes(buffer ? buffer : out, s.data(), frames * 4);
    return s;
  }

  uint32_t out = 0;
};

inline bool AllZero(const std::vector<int16_t>& s) {
  for (int16_t v : s)
    if (v != 0) return false;
  return true;
}

}  // namespace vtone_test
