// Test rig for the synthesizer link: a booted standard PC, the card's ring-3 driver calling the
// synthesizer API from the system VM, and a log of every call the hardware driver makes into
// the synthesizer and the mixer (renders left out) and of its notifications.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/service_number.h"
#include "tests/support/packed.h"

#include "platform/client_regs.h"
#include "platform/code_table.h"
#include "platform/regs.h"
#include "platform/services.h"
#include "shared/qfm3cv_api.h"
#include "tests/support/machine_rig.h"
#include "shared/vblend_api.h"
#include "shared/vtone_api.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/instance.h"

namespace synthlink_test {

namespace tone = shared::vtone;
namespace blend = shared::vblend;
using platform::ClientRegs;
using platform::Regs;

namespace api = shared::qfm3cv;

constexpr uint32_t NoteOn(uint8_t key, uint8_t velocity, uint8_t channel = 0) {
  return uint32_t(0x90 | channel) | uint32_t(key) << 8 | uint32_t(velocity) << 16;
}
constexpr uint32_t NoteOff(uint8_t key, uint8_t channel = 0) { return NoteOn(key, 0, channel); }

inline std::string Hex(uint32_t v) {
  char b[12];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
}

struct Logged {
  uint32_t service;
  Regs in;
  uint32_t result;
};

class SynthRig : public testing::Test {
 protected:
  void SetUp() override { Boot(); }

  // A fresh PC; `ini` is added to the [TAVREN] section with the notification hook enabled.
  void Boot(const std::string& ini = "") {
    rig::MachineOptions options;
    options.system_ini = "[TAVREN]\nHookService=1\n" + ini;
    machine_.reset();
    machine_ = std::make_unique<rig::MachineRig>(options);
    pc = &machine_->pc();
    chip = machine_->chip();
    ASSERT_TRUE(pc->IsLoaded(tone::kDeviceId));
    ASSERT_TRUE(pc->IsLoaded(blend::kDeviceId));
    d = &machine_->hardware();
    sys = &machine_->card().client();
    log.clear();
    for (uint16_t i = 0; i < tone::kServiceCount; ++i)
      if (i != tone::kRender) LogService(platform::ServiceNumber(tone::kDeviceId, i));
    for (uint16_t i = 0; i < blend::kServiceCount; ++i)
      if (i != blend::kRender) LogService(platform::ServiceNumber(blend::kDeviceId, i));
    LogService(platform::ServiceNumber(vqfm3cv::kDeviceId, vqfm3cv::kServiceNotify));
  }

  void LogService(uint32_t service) {
    auto& plat = pc->plat();
    auto chained = std::make_shared<uint32_t>(0);
    const uint32_t hook = plat.code.Register("LogHook", [this, &plat, service, chained](Regs& r) {
      const Regs in = r;
      plat.code.Call(*chained, r);
      log.push_back({service, in, r.eax});
    });
    *chained = plat.services.Hook(service, hook);
  }

  // Calls one API function from the system VM; the carry must be clear (these functions report in AX).
  ClientRegs Api(uint16_t fn, uint32_t eax = 0, uint32_t ebx = 0, uint32_t ecx = 0) {
    ClientRegs in{};
    in.eax = eax;
    in.ebx = ebx;
    in.ecx = ecx;
    const ClientRegs out = sys->Call(fn, in);
    EXPECT_FALSE(sys->carry()) << "function " << fn;
    return out;
  }
  uint16_t Ax(uint16_t fn, uint32_t eax = 0, uint32_t ebx = 0, uint32_t ecx = 0) {
    return uint16_t(Api(fn, eax, ebx, ecx).eax);
  }

  vqfm3cv::DeviceInstance& Inst() { return d->Instance(d->core.CurrentInstance); }
  uint32_t Key() { return Val(Inst().InstanceKey); }

  void OpenAndStart() {
    ASSERT_EQ(Ax(api::kSynthOpen), 0);
    ASSERT_EQ(Ax(api::kSynthStart, 0, 0, Key()), 0);
  }

  // The logged calls to one service, in order.
  std::vector<Logged> CallsTo(uint32_t service) const {
    std::vector<Logged> out;
    for (const Logged& l : log)
      if (l.service == service) out.push_back(l);
    return out;
  }
  // The last logged call to one service; a failure (and an empty record) when there is none.
  Logged Last(uint32_t service) const {
    for (auto it = log.rbegin(); it != log.rend(); ++it)
      if (it->service == service) return *it;
    ADD_FAILURE() << "no call to " << Hex(service);
    return {service, {}, 0};
  }
  // The synthesizer's mixer input, as the last start opened it.
  uint32_t Input() const { return Last(Blend(blend::kOpen)).result; }

  static uint32_t Tone(tone::Service s) { return tone::ServiceNumber(s); }
  static uint32_t Blend(blend::Service s) { return blend::ServiceNumber(s); }
  static uint32_t NotifyService() { return platform::ServiceNumber(vqfm3cv::kDeviceId, vqfm3cv::kServiceNotify); }

  // A call as "name(arguments)->result", the arguments being the registers the service reads.
  static std::string Describe(const Logged& l) {
    struct Row {
      uint32_t service;
      const char* name;
      std::vector<uint32_t Regs::*> args;
    };
    static const std::vector<Row> rows = {
        {Tone(tone::kOpen), "vtone.Open", {}},
        {Tone(tone::kClose), "vtone.Close", {}},
        {Tone(tone::kSetParam), "vtone.Set_Param", {&Regs::eax, &Regs::ecx}},
        {Tone(tone::kSetRate), "vtone.Set_Rate", {&Regs::eax}},
        {Tone(tone::kSetMasterVolume), "vtone.Set_Master_Volume", {&Regs::eax}},
        {Tone(tone::kStart), "vtone.Start", {}},
        {Tone(tone::kStop), "vtone.Stop", {}},
        {Tone(tone::kSetPolyphony), "vtone.Set_Polyphony", {&Regs::eax, &Regs::ecx}},
        {Tone(tone::kReset), "vtone.Reset", {}},
        {Tone(tone::kShortMsg), "vtone.Short_Msg", {&Regs::eax}},
        {Tone(tone::kLongMsg), "vtone.Long_Msg", {&Regs::esi, &Regs::ecx}},
        {Blend(blend::kGetVersion), "vblend.Get_Version", {}},
        {Blend(blend::kOpen), "vblend.Open", {&Regs::eax, &Regs::ebx, &Regs::ecx, &Regs::edx, &Regs::edi}},
        {Blend(blend::kClose), "vblend.Close", {&Regs::edx}},
        {Blend(blend::kSetVolume), "vblend.Set_Volume", {&Regs::edx, &Regs::eax}},
        {Blend(blend::kRun), "vblend.Run", {&Regs::edx}},
        {Blend(blend::kPause), "vblend.Pause", {&Regs::edx}},
        {Blend(blend::kSetFormat), "vblend.Set_Format", {&Regs::edi, &Regs::eax, &Regs::ebx}},
        {Blend(blend::kGetPeak), "vblend.Get_Peak", {&Regs::edx}},
        {NotifyService(), "Notify", {&Regs::eax, &Regs::ebx}},
    };
    std::string s = "?";
    for (const Row& row : rows) {
      if (row.service != l.service) continue;
      s = row.name;
      s += "(";
      for (size_t i = 0; i < row.args.size(); ++i) {
        s += (i ? "," : "") + Hex(l.in.*(row.args[i]));
      }
      s += ")";
    }
    return s + (l.service == NotifyService() ? "" : "->" + Hex(l.result));
  }

  // The log from the first call to the synthesizer on, described.
  std::vector<std::string> FromFirstToneCall() const {
    std::vector<std::string> out;
    bool on = false;
    for (const Logged& l : log) {
      on = on || (l.service >> 16) == tone::kDeviceId;
      if (on) out.push_back(Describe(l));
    }
    return out;
  }

  std::unique_ptr<rig::MachineRig> machine_;
  machine::Pc* pc = nullptr;
  machine::ConfigModeChip chip{};
  vqfm3cv::Vqfm3cv* d = nullptr;
  machine::Ring3Client* sys = nullptr;
  std::vector<Logged> log;
};

}  // namespace synthlink_test
