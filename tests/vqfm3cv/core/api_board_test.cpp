// The ring-3 API's functions around the chip and the board, as the card's ring-3 driver calls
// them in the system VM and DOS programs in theirs: the ZV bit, raw control-register writes,
// the board switch through the configuration device at 0x370, notifications, the value kept
// for ring 3, the versions, the synthesizer test, the option bits and the stored address.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hw/board_config.h"
#include "hw/control_block.h"
#include "hw/fm_chip.h"
#include "hw/mpu401.h"
#include "hw/wtp.h"
#include "machine/ring3_client.h"
#include "platform/client_regs.h"
#include "platform/code_table.h"
#include "platform/platform.h"
#include "platform/port_bus.h"
#include "platform/regs.h"
#include "platform/service_number.h"
#include "platform/services.h"
#include "platform/vmm.h"
#include "shared/qfm3cv_api.h"
#include "tests/support/machine_rig.h"
#include "tests/support/packed.h"
#include "vqfm3cv/codec/ring_state.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/power/wtp.h"

namespace {

using namespace vqfm3cv;
namespace api = shared::qfm3cv;
using machine::Ring3Client;
using platform::ClientRegs;
using Access = hw::BoardConfig::Access;

constexpr uint32_t kNoSuchKey = 0x0BAD0BAD;
constexpr uint8_t kCtlZv = 0x02;

std::unique_ptr<rig::MachineRig> Boot(const std::string& tavren = "", uint8_t generation = 3,
                                      const std::string& driver_keys = "") {
  rig::MachineOptions o;
  o.system_ini = "[386Enh]\n[QFM3CV.DRV]\n" + driver_keys + "[TAVREN]\n" + tavren;
  o.generation = generation;
  return std::make_unique<rig::MachineRig>(std::move(o));
}

// The sequence the board switch writes, the logical device as the device saw it at each write.
std::vector<Access> SwitchLog(uint8_t value, uint8_t device_before) {
  using namespace hw::board;
  const uint8_t was = device_before;
  return {{false, was, kEnterKey, kEnterKey}, {false, was, kEnterKey, kEnterKey},
          {false, was, 7, 7},                 {true, was, 7, 8},
          {false, 8, 0xE4, 0xE4},           {true, 8, 0xE4, value},
          {false, 8, kExitKey, kExitKey},   {false, 8, kExitKey, kExitKey}};
}

// Keys every FM channel of both banks on, as a program playing FM leaves them.
void KeyEveryFmChannel(rig::MachineRig& m) {
  auto& bus = m.plat().bus;
  const uint16_t base = Val(m.instance().FmBase);
  for (uint16_t bank : {uint16_t(0), uint16_t(2)}) {
    for (uint8_t ch = 0; ch < hw::fm::kChannels; ++ch) {
      bus.Out8(uint16_t(base + bank), uint8_t(hw::fm::kKeyOnBlock + ch));
      bus.Out8(uint16_t(base + bank + 1), uint8_t(hw::fm::kKeyOn | 0x11));
    }
  }
}

TEST(ApiBoard, GenerationGates) {
  struct Case {
    uint16_t function;
    uint8_t needs;
    uint32_t eax;
  };
  const Case cases[] = {
      {api::kWriteCtlReg, 3, 0x1122},   // register 0x11 := 0x22
      {api::kBoardSwitch, 2, 0},
      {api::kSetReg2Bits45, 4, 3},
  };
  for (uint8_t generation : {2, 3, 4}) {
    auto m = Boot("", generation);
    hw::BoardConfig& board = *m->chip().board;
    for (const Case& c : cases) {
      m->control().ClearTraffic();
      board.ClearLog();
      m->card().Call(c.function, rig::KeyedRegs(m->key(), c.eax));
      const bool refused = generation < c.needs;
      EXPECT_EQ(m->card().carry(), refused) << c.function << " on generation " << int(generation);
      if (refused) {
        EXPECT_TRUE(m->control().traffic().empty()) << c.function << " on generation " << int(generation);
        EXPECT_TRUE(board.log().empty()) << c.function << " on generation " << int(generation);
      }
    }
    if (generation >= 3) {
      EXPECT_EQ(m->control().reg(0x11), 0x22);
    }
    if (generation >= 4) {
      EXPECT_EQ(m->control().reg(kCtlZv) & 0x30, 0x30);
    }
    EXPECT_EQ(board.reg(8, 0xE4), 2);
  }
}

TEST(ApiBoard, KeyedFunctionsRefuseAnUnknownKeyAndChangeNothing) {
  auto m = Boot("", 4);
  KeyEveryFmChannel(*m);
  m->chip().fm->ClearWrites();
  m->control().ClearTraffic();
  m->chip().board->ClearLog();
  const uint32_t user = Val(m->instance().UserValue);
  for (uint16_t function : {api::kZvOn, api::kZvOff, api::kWriteCtlReg, api::kBoardSwitch, api::kSetUserValue,
                            api::kSetReg2Bits45, api::kSynthRunning}) {
    const ClientRegs out = m->card().Call(function, rig::KeyedRegs(kNoSuchKey, 0x1234, 0x5678));
    EXPECT_TRUE(m->card().carry()) << function;
    EXPECT_EQ(out.eax, 0x1234u) << function;
    EXPECT_EQ(out.ebx, 0x5678u) << function;
  }
  EXPECT_TRUE(m->chip().fm->writes().empty());
  EXPECT_TRUE(m->control().traffic().empty());
  EXPECT_TRUE(m->chip().board->log().empty());
  EXPECT_EQ(Val(m->instance().UserValue), user);
}

TEST(ApiBoard, ZvOnSilencesTheSynthesizersThenSetsBit0AndZvOffClearsIt) {
  for (bool wtp : {false, true}) {
    auto m = Boot();
    if (wtp) {
      m->chip().wtp->set_absent(false);
      WtpDetect(m->hardware(), m->hardware().core.CurrentInstance);
    }
    m->card().Call(api::kWriteCtlReg, rig::KeyedRegs(m->key(), kCtlZv << 8 | 0x30));
    KeyEveryFmChannel(*m);
    hw::Mpu401& mpu = *m->chip().mpu;
    // In UART mode, as the ring-3 MIDI driver leaves it.
    m->plat().bus.Out8(uint16_t(mpu.base() + 1), 0x3F);
    m->plat().bus.In8(mpu.base());
    ASSERT_TRUE(mpu.uart_mode());
    mpu.ClearSent();
    // A DOS program asks as well as the system VM does.
    const uint32_t dos_vm = m->pc().CreateVm();
    Ring3Client dos(m->pc(), dos_vm, Ring3Client::Mode::V86);
    dos.Call(api::kZvOn, rig::KeyedRegs(m->key()));
    EXPECT_FALSE(dos.carry());
    for (int bank : {0, 1})
      for (int ch = 0; ch < hw::fm::kChannels; ++ch) EXPECT_FALSE(m->chip().fm->KeyOn(bank, ch)) << bank << ":" << ch;
    EXPECT_EQ(m->control().reg(kCtlZv), 0x31);
    std::vector<uint8_t> notes_off;
    if (wtp) {
      for (uint8_t ch = 0; ch < 16; ++ch) notes_off.insert(notes_off.end(), {uint8_t(0xB0 | ch), 0x7B, 0x00});
    }
    m->RunMs(20);  // the wire time of what was sent
    EXPECT_EQ(mpu.sent_bytes(), notes_off) << "processor present: " << wtp;

    m->control().ClearTraffic();
    EXPECT_TRUE(m->card().ZvOff(m->key()));
    EXPECT_EQ(m->control().reg(kCtlZv), 0x30);
  }
}

// Without a control block the ZV functions only silence the FM.
TEST(ApiBoard, ZvWithoutControlBlockTouchesNoControlRegister) {
  auto m = Boot("", 3, "CVxControlAddress=1\n");  // on the PC's own ports: taken as absent
  ASSERT_EQ(Val(m->instance().ControlBase), 0);
  KeyEveryFmChannel(*m);
  m->control().ClearTraffic();
  EXPECT_TRUE(m->card().ZvOn(m->key()));
  EXPECT_EQ(m->chip().fm->SoundingChannels(), 0);
  EXPECT_TRUE(m->card().ZvOff(m->key()));
  EXPECT_TRUE(m->control().traffic().empty());
}

TEST(ApiBoard, WriteCtlRegWritesAlToRegisterAh) {
  auto m = Boot();
  struct Case {
    uint32_t eax;
    uint8_t index, value;
  };
  for (const Case c : {Case{0x1155, 0x11, 0x55}, Case{0x0800, 0x08, 0x00}, Case{0xFFFF1E7F, 0x1E, 0x7F}}) {
    m->control().ClearTraffic();
    m->card().Call(api::kWriteCtlReg, rig::KeyedRegs(m->key(), c.eax));
    EXPECT_FALSE(m->card().carry());
    EXPECT_EQ(m->control().reg(c.index), c.value) << std::hex << c.eax;
    const std::vector<hw::ControlBlock::Access> one = {{c.index, c.value, true}};
    EXPECT_EQ(m->control().traffic(), one) << std::hex << c.eax;
  }
}

TEST(ApiBoard, BoardSwitchSelectsLogicalDevice8AndWritesE4) {
  struct Case {
    uint32_t eax;
    uint8_t e4;
  };
  auto m = Boot();
  hw::BoardConfig& board = *m->chip().board;
  const uint32_t dos_vm = m->pc().CreateVm();
  Ring3Client dos(m->pc(), dos_vm, Ring3Client::Mode::V86);
  uint8_t device = 0;  // at power-on; the device keeps its selection from one use to the next
  for (const Case c : {Case{0, 2}, Case{1, 0}, Case{0xFFFF, 0}, Case{0xABCD0000, 2} /* high word ignored */}) {
    for (Ring3Client* caller : {&m->card().client(), &dos}) {
      board.ClearLog();
      caller->Call(api::kBoardSwitch, rig::KeyedRegs(m->key(), c.eax));
      EXPECT_FALSE(caller->carry());
      EXPECT_EQ(board.log(), SwitchLog(c.e4, device)) << std::hex << c.eax;
      device = 8;
      EXPECT_EQ(board.reg(8, 0xE4), c.e4) << std::hex << c.eax;
      EXPECT_FALSE(board.configuring()) << "the exit key leaves the configuration mode";
    }
  }
}

// The configuration device and the control block decode the same two ports: outside the
// device's configuration mode the block alone answers, so the driver's control registers work
// on around the switch.
TEST(ApiBoard, BoardDeviceAndControlBlockShareTheirPorts) {
  auto m = Boot();
  auto& bus = m->plat().bus;
  hw::BoardConfig& board = *m->chip().board;
  ASSERT_EQ(m->control().base(), hw::board::kDefaultBase);
  m->card().Call(api::kBoardSwitch, rig::KeyedRegs(m->key(), 0));
  ASSERT_FALSE(m->card().carry());
  bus.Out8(0x370, 0x0A);
  EXPECT_EQ(bus.In8(0x371) & hw::kGenerationMask, 3 - 1) << "the generation register, from the block";
  EXPECT_TRUE(m->card().ZvOn(m->key()));
  EXPECT_EQ(m->control().reg(kCtlZv) & 0x01, 0x01);

  // One key byte, or the two apart, do not open the device; both together do, and it then
  // answers reads itself until the exit pair.
  board.ClearLog();
  bus.Out8(0x370, hw::board::kEnterKey);
  bus.Out8(0x370, 0x0A);
  bus.Out8(0x370, hw::board::kEnterKey);
  EXPECT_FALSE(board.configuring());
  EXPECT_TRUE(board.log().empty());
  bus.Out8(0x370, hw::board::kEnterKey);
  EXPECT_TRUE(board.configuring());
  bus.Out8(0x370, 0xE4);
  EXPECT_EQ(bus.In8(0x370), 0xE4);
  EXPECT_EQ(bus.In8(0x371), 2) << "logical device 8 is still selected";
  bus.Out8(0x370, hw::board::kExitKey);
  bus.Out8(0x370, hw::board::kExitKey);
  EXPECT_FALSE(board.configuring());
  bus.Out8(0x370, 0x0A);
  EXPECT_EQ(bus.In8(0x370), 0x0A) << "the block's index latch again";
}

TEST(ApiBoard, NotifySendsEventAndPhaseAsGivenWhateverHookService) {
  for (const char* hook : {"HookService=0\n", "HookService=1\n"}) {
    auto m = Boot(hook);
    auto& plat = m->plat();
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    uint32_t chained = 0;
    const uint32_t code = plat.code.Register("NotifyHook", [&](platform::Regs& r) {
      seen.push_back({r.eax, r.ebx});
      plat.code.Call(chained, r);
    });
    chained = plat.services.Hook(platform::ServiceNumber(kDeviceId, kServiceNotify), code);
    const std::vector<std::pair<uint32_t, uint32_t>> sent = {{2, 1}, {100, 2}, {0xDEADBEEF, 0x12345678}};
    for (const auto& [event, phase] : sent) {
      ClientRegs in = rig::KeyedRegs(kNoSuchKey, event, phase);  // no key needed
      m->card().Call(api::kNotify, in);
      EXPECT_FALSE(m->card().carry());
    }
    EXPECT_EQ(seen, sent) << hook;
  }
}

TEST(ApiBoard, UserValueIsKeptInTheInstanceRecord) {
  auto m = Boot();
  m->card().Call(api::kSetUserValue, rig::KeyedRegs(m->key(), 0xCAFEF00D));
  EXPECT_FALSE(m->card().carry());
  EXPECT_EQ(Val(m->instance().UserValue), 0xCAFEF00Du);
  const auto copy = m->card().CopyInstance(m->key(), sizeof(DeviceInstance));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->U32(offsetof(DeviceInstance, UserValue)), 0xCAFEF00Du);
}

TEST(ApiBoard, VersionsOfTheMixerAndTheSynthesizer) {
  auto m = Boot();
  const uint32_t dos_vm = m->pc().CreateVm();
  Ring3Client dos(m->pc(), dos_vm, Ring3Client::Mode::V86);
  EXPECT_EQ(m->card().MixerVersion(), 0x0103);
  EXPECT_EQ(m->card().SynthVersion(), 0x0205);
  dos.Call(api::kMixerVersion, rig::KeyedRegs(kNoSuchKey, 0xFFFFFFFF));
  EXPECT_FALSE(dos.carry());
  EXPECT_EQ(dos.last().eax, 0xFFFF0103u) << "AX only";
  dos.Call(api::kSynthVersion, rig::KeyedRegs(kNoSuchKey));
  EXPECT_EQ(dos.ax(), 0x0205);
}

TEST(ApiBoard, SynthRunningFollowsTheLink) {
  auto m = Boot();
  auto running = [&] {
    m->card().Call(api::kSynthRunning, rig::KeyedRegs(m->key(), 0x7777));
    EXPECT_FALSE(m->card().carry());
    return m->card().client().ax();
  };
  EXPECT_EQ(running(), 0);
  ASSERT_EQ(m->card().SynthOpen(), 0);
  ASSERT_EQ(m->card().SynthStart(m->key()), 0);
  EXPECT_EQ(running(), 1);
  m->card().SynthStop();
  EXPECT_EQ(m->hardware().ring.MixStateFlags & kMixSynthRunning, 0u);
  EXPECT_EQ(running(), 0);
}

TEST(ApiBoard, SetReg2Bits45) {
  auto m = Boot("", 4);
  struct Case {
    uint8_t before;
    uint32_t eax;
    uint8_t after;
  };
  const Case cases[] = {
      {0x31, 5, 0x51},     // bits 4 and 6 set, bit 5 cleared
      {0x31, 0, 0x01},     // the ZV bit stays
      {0x00, 3, 0x30},
      {0xC0, 2, 0xE0},     // bits 6-7 are kept
      {0x01, 0x10, 0x01},  // nothing of EAX above bit 3 reaches the register
  };
  for (const Case& c : cases) {
    m->card().Call(api::kWriteCtlReg, rig::KeyedRegs(m->key(), kCtlZv << 8 | c.before));
    m->card().Call(api::kSetReg2Bits45, rig::KeyedRegs(m->key(), c.eax));
    EXPECT_FALSE(m->card().carry());
    EXPECT_EQ(m->control().reg(kCtlZv), c.after) << int(c.before) << " with " << c.eax;
  }
}

// Bit n of DX:AX is set when its option byte holds exactly the value of its row.
TEST(ApiBoard, OptionBitsFromTheSettings) {
  struct Case {
    const char* tavren;
    uint8_t generation;
    uint32_t bits;
  };
  using namespace api::option;
  const Case cases[] = {
      {"", 2, 0},            // no ZVPort, generation 2: neither ZV bit
      {"", 3, kZvEnabled},   // no ZVPort, generation 3: switched on at bring-up
      {"ZVPort=1\n", 3, kZvDisabled},
      {"ZVPort=0\n", 3, kZvEnabled},
      {"ZVPort=1\nCPLMPUBoth=1\n", 3, kZvDisabled | kCplMpuBoth},
      {"ZVPort=1\nCPLMPUBoth=2\n", 3, kZvDisabled},  // exactly 1 or nothing
      {"ForceCV2=1\n", 3, kForceCv2},                 // generation 2 then: no automatic ZV
      {"ZVPort=1\nForceCV3A=1\n", 3, kZvDisabled | kForceCv3A},
      {"ZVPort=1\nOnlyFM=1\nDelFM=1\nVolumeToLinear=1\n", 3, kZvDisabled | kOnlyFm},  // the rest unread
      {"ZVPort=1\nHookService=1\n", 3, kZvDisabled | kHookService},
      {"ZVPort=1\nEnable3DBox=1\n", 3, kZvDisabled | kEnable3DBox},
      {"ZVPort=1\nDelFM=1\nDelMPU=1\nDelTonegen=1\n", 3, kZvDisabled | kDelFm | kDelMpu | kDelTonegen},
      {"ZVPort=1\nEnableSRS=1\nMIC20db=1\n3DWideLRDisable=1\n", 3, kZvDisabled | kEnableSrs | kMic20db | k3DWideLrDisable},
      {"ZVPort=1\nVolumeToLinear=1\n", 3, kZvDisabled | kVolumeToLinear1},
      {"ZVPort=1\nVolumeToLinear=2\n", 3, kZvDisabled | kVolumeToLinear2},
      {"ZVPort=1\nMicLRMute=1\n", 3, kZvDisabled | kMicLrMute1},
      {"ZVPort=1\nMicLRMute=2\n", 3, kZvDisabled | kMicLrMute2},
      {"ZVPort=1\nMicLRMute=3\nVolumeToLinear=3\n", 3, kZvDisabled},
  };
  // The table above in bit numbers, as the ring-3 driver documents them.
  static_assert(kZvDisabled == 1u << 0 && kHookService == 1u << 7 && kVolumeToLinear2 == 1u << 16 &&
                kMicLrMute2 == 1u << 18);
  for (const Case& c : cases) {
    auto m = Boot(c.tavren, c.generation);
    EXPECT_EQ(m->card().GetOptions(), c.bits) << c.tavren << "generation " << int(c.generation);
    EXPECT_FALSE(m->card().carry());
    // A DOS program reads the same bits; the high words of EAX and EDX stay.
    const uint32_t dos_vm = m->pc().CreateVm();
    Ring3Client dos(m->pc(), dos_vm, Ring3Client::Mode::V86);
    const ClientRegs out = dos.Call(api::kGetOptions, rig::KeyedRegs(kNoSuchKey, 0xAAAA0000), 0x5555);
    EXPECT_EQ(out.eax, 0xAAAA0000u | (c.bits & 0xFFFF)) << c.tavren;
    EXPECT_EQ(out.edx, 0x55550000u | (c.bits >> 16)) << c.tavren;
  }
}

TEST(ApiBoard, Ring3CallbackIsStored) {
  auto m = Boot();
  m->card().Call(api::kSetRing3Callback, rig::KeyedRegs(kNoSuchKey, 0x1234ABCD));
  EXPECT_FALSE(m->card().carry());
  EXPECT_EQ(m->hardware().core.Ring3Callback, 0x1234ABCDu);
  m->RunMs(10);
  EXPECT_EQ(m->pc().vmm().vm_events_pending(), 0u) << "nothing calls it";
}

}  // namespace
