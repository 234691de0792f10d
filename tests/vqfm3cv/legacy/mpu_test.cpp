// The MPU-401 function on a whole machine, driven as its callers drive it: DOS programs as port
// steps through the traps, the card's ring-3 driver in the system VM, power events and idle
// time; observed at the MPU-401 model, the synthesizer's message services and the codec's DAC.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "hw/codec.h"
#include "hw/first_gen_port.h"
#include "hw/mpu401.h"
#include "machine/dos_program.h"
#include "machine/standard_pc.h"
#include "platform/control_messages.h"
#include "platform/cpu.h"
#include "platform/io_access.h"
#include "platform/platform.h"
#include "platform/code_table.h"
#include "platform/memory.h"
#include "platform/port_bus.h"
#include "platform/regs.h"
#include "platform/services.h"
#include "platform/vmm.h"
#include "platform/vpicd.h"
#include "shared/qfm3cv_api.h"
#include "shared/vtone_api.h"
#include "tests/support/machine_rig.h"
#include "tests/support/packed.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/legacy/legacy_state.h"

namespace {

namespace api = shared::qfm3cv;
namespace tone = shared::vtone;
using machine::PortStep;
using platform::Regs;

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char b[4];
  for (uint8_t v : bytes) std::snprintf(b, sizeof b, "%02x ", v), s += b;
  if (!s.empty()) s.pop_back();
  return s;
}

// Writes into the ports 0x00-0x0F (the first DMA controller's registers); reads stop at the
// controller, which answers them.
struct LowPortWrites : platform::PortDevice {
  std::vector<uint16_t> ports;
  uint8_t Read(uint16_t) override { return 0xFF; }
  void Write(uint16_t offset, uint8_t) override { ports.push_back(offset); }
  bool ClaimsRead(uint16_t) override { return false; }
};

class MpuTest : public testing::Test {
 protected:
  void SetUp() override { Boot(); }

  void Boot(const std::string& driver_keys = "") {
    rig::MachineOptions options;
    options.system_ini = "[QFM3CV.DRV]\n" + driver_keys + "[TAVREN]\n";
    machine_ = std::make_unique<rig::MachineRig>(options);
    d = &machine_->hardware();
    // What the synthesizer is handed, as "S 403c90" (short, the packed dword) and "L f0 .. f7"
    // (long, the bytes as they stood at the call).
    for (tone::Service s : {tone::kShortMsg, tone::kLongMsg}) {
      auto& plat = machine_->plat();
      auto chained = std::make_shared<uint32_t>(0);
      const uint32_t hook = plat.code.Register("MidiLog", [this, &plat, s, chained](Regs& r) {
        char b[16];
        if (s == tone::kShortMsg) {
          std::snprintf(b, sizeof b, "S %x", r.eax);
          synth.push_back(b);
        } else {
          std::vector<uint8_t> bytes(r.ecx);
          plat.memory.ReadBytes(r.esi, bytes.data(), r.ecx);
          synth.push_back("L " + Hex(bytes));
          long_sizes.push_back(r.ecx);
        }
        plat.code.Call(*chained, r);
      });
      *chained = plat.services.Hook(tone::ServiceNumber(s), hook);
    }
  }

  hw::Mpu401& Mpu() { return *machine_->chip().mpu; }
  vqfm3cv::DeviceInstance& Inst() { return machine_->instance(); }
  uint16_t Base() { return Val(Inst().MpuBase); }
  uint16_t Data() { return Base(); }
  uint16_t Status() { return uint16_t(Base() + 1); }
  machine::CardDriver& Card() { return machine_->card(); }

  // The ring-3 driver opens the synthesizer and sends DOS programs' MPU-401 output to it (API 41),
  // with the codec's line unmasked so that the ring plays.
  void RouteToSynthesizer(uint32_t mode = 1) {
    ASSERT_EQ(Card().SynthOpen(), api::kOk);
    platform::ClientRegs in{};
    in.eax = mode;
    ASSERT_EQ(Card().CallAx(api::kSynthSetMpuOutMode, in), api::kOk);
    Card().UnmaskLine(Val(Inst().WssIrq));
  }

  std::vector<uint8_t> Run(uint32_t vm, const std::vector<PortStep>& steps) {
    return machine::RunDosProgram(machine_->pc(), vm, steps);
  }
  // The reset and UART handshakes as a DOS program polls them: command, status, acknowledgement.
  std::vector<PortStep> Handshake() {
    return {PortStep::Out(Status(), 0xFF), PortStep::In(Status()), PortStep::In(Data()), PortStep::In(Status()),
            PortStep::Out(Status(), 0x3F), PortStep::In(Status()), PortStep::In(Data()), PortStep::In(Status())};
  }
  std::vector<PortStep> Bytes(const std::vector<uint8_t>& bytes) {
    std::vector<PortStep> steps;
    for (uint8_t b : bytes) {
      steps.push_back(PortStep::Wait(hw::mpu401::kByteWireUs));  // as a program that polls bit 6
      steps.push_back(PortStep::Out(Data(), b));
    }
    return steps;
  }
  // A byte read through the trap with AL preset, so that an access left alone shows.
  uint8_t InWithAl(uint32_t vm, uint16_t port, uint8_t al) {
    return uint8_t(machine_->plat().vmm.VmIo(vm, port, platform::kByteInput, al));
  }
  void PowerEvent(uint32_t event) {
    Regs in;
    in.esi = event;
    machine_->pc().SendMessageTo(vqfm3cv::kDeviceId, platform::msg::kPowerEvent, in);
  }
  // Peak magnitude of the DAC output from frame `from` on.
  int Peak(size_t from_frame) {
    const auto& s = machine_->codec().dac_samples();
    int peak = 0;
    for (size_t i = from_frame * 2; i < s.size(); ++i) peak = std::max(peak, std::abs(int(s[i])));
    return peak;
  }

  std::unique_ptr<rig::MachineRig> machine_;
  vqfm3cv::Vqfm3cv* d = nullptr;
  std::vector<std::string> synth;
  std::vector<uint32_t> long_sizes;
};

// Routed: the virtual MPU answers the handshakes, the status 0x00 until the acknowledgement is
// read and 0x80 after, and nothing reaches the real MPU-401.
TEST_F(MpuTest, RoutedHandshakeIsAnsweredByTheVirtualMpu) {
  RouteToSynthesizer();
  const uint32_t dos = machine_->pc().CreateVm();
  const auto got = Run(dos, Handshake());
  EXPECT_EQ(Hex(got), "00 fe 80 00 fe 80");
  EXPECT_EQ(Val(Inst().MidiOutOwner), dos);
  EXPECT_TRUE(Mpu().commands().empty());
  EXPECT_FALSE(Mpu().uart_mode());
  EXPECT_EQ(d->legacy.LinkStartResult, 0u);
}

// The note bytes (the second note in running status) reach the synthesizer as two messages and
// sound in the codec's output; the real MPU-401 is sent nothing.
TEST_F(MpuTest, RoutedNotesReachTheSynthesizerAndAreHeard) {
  RouteToSynthesizer();
  const uint32_t dos = machine_->pc().CreateVm();
  Run(dos, Handshake());
  machine_->RunMs(50);
  const size_t before = machine_->codec().dac_frames();
  EXPECT_EQ(Peak(0), 0);
  Run(dos, Bytes({0x90, 0x3C, 0x64, 0x40, 0x64}));
  machine_->RunMs(300);
  EXPECT_EQ(synth, (std::vector<std::string>{"S 643c90", "S 644090"}));
  EXPECT_GT(machine_->codec().dac_frames(), before);
  EXPECT_GT(Peak(before), 1000);
  EXPECT_TRUE(Mpu().sent().empty());
  EXPECT_TRUE(Mpu().commands().empty());
}

// System Exclusive longer than the page goes over in blocks of 4096 bytes, the first beginning
// with F0 and the last ending with F7.
TEST_F(MpuTest, RoutedSystemExclusiveGoesInBlocksOfThePageSize) {
  RouteToSynthesizer();
  const uint32_t dos = machine_->pc().CreateVm();
  Run(dos, Handshake());
  std::vector<PortStep> steps = {PortStep::Out(Data(), 0xF0)};
  for (int i = 0; i < 5000; ++i) steps.push_back(PortStep::Out(Data(), 0x11));
  steps.push_back(PortStep::Out(Data(), 0xF7));
  Run(dos, steps);
  EXPECT_EQ(long_sizes, (std::vector<uint32_t>{4096, 906}));
  ASSERT_EQ(synth.size(), 2u);
  EXPECT_EQ(synth[0].substr(0, 8), "L f0 11 ");
  EXPECT_EQ(synth[1].substr(0, 5), "L 11 ");
  EXPECT_EQ(synth[1].substr(synth[1].size() - 5), "11 f7");
  EXPECT_TRUE(Mpu().sent().empty());
}

// The parser, byte stream by byte stream, each in a fresh DOS VM of its own.
struct ParseCase {
  const char* name;
  std::vector<uint8_t> bytes;
  std::vector<std::string> synth;
};

TEST_F(MpuTest, ParserTurnsTheStreamIntoMessages) {
  const ParseCase cases[] = {
      {"running status", {0x90, 0x3C, 0x40, 0x3C, 0x00}, {"S 403c90", "S 3c90"}},
      {"one data byte", {0xC5, 0x10}, {"S 10c5"}},
      {"pitch bend", {0xE0, 0x00, 0x40}, {"S 4000e0"}},
      {"real time between status and data", {0x90, 0xF8, 0x3C, 0x40}, {"S 403c90"}},
      {"system common dropped with its data", {0xF2, 0x01, 0x02, 0x3C}, {}},
      {"data before any status", {0x3C, 0x40}, {}},
      {"sysex then a note", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x90, 0x3C, 0x40},
       {"L f0 7e 7f 09 01 f7", "S 403c90"}},
      // A real-time byte inside System Exclusive goes nowhere and leaves the message whole.
      {"real time inside sysex", {0xF0, 0x7E, 0xF8, 0x7F, 0xF7}, {"L f0 7e 7f f7"}},
      // A status byte ends an unterminated System Exclusive where it got and begins its own.
      {"status ends sysex", {0xF0, 0x7E, 0x7F, 0x90, 0x3C, 0x40, 0x80, 0x3C, 0x00},
       {"L f0 7e 7f", "S 403c90", "S 3c80"}},
      {"sysex ends sysex", {0xF0, 0x01, 0xF0, 0x02, 0xF7}, {"L f0 01", "L f0 02 f7"}},
      {"end without begin", {0xF7, 0x3C, 0x40}, {}},
  };
  RouteToSynthesizer();
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    synth.clear();
    const uint32_t dos = machine_->pc().CreateVm();
    Run(dos, Handshake());
    Run(dos, Bytes(c.bytes));
    EXPECT_EQ(synth, c.synth);
    machine_->pc().EndVm(dos);  // the next VM starts the link again, and a clean parser
    machine_->RunMs(20);
  }
}

// A data byte in command mode, and a reset in UART mode: the first is dropped; after the second
// the status announces nothing but the data port answers the acknowledgement.
TEST_F(MpuTest, VirtualMpuCommandModeAndResetInUartMode) {
  RouteToSynthesizer();
  const uint32_t dos = machine_->pc().CreateVm();
  Run(dos, {PortStep::Out(Data(), 0x90), PortStep::Out(Data(), 0x3C), PortStep::Out(Data(), 0x40)});
  Run(dos, Handshake());
  const auto got = Run(dos, {PortStep::Out(Data(), 0x91), PortStep::In(Data()), PortStep::Out(Status(), 0xFF),
                             PortStep::In(Status()), PortStep::In(Data())});
  EXPECT_EQ(Hex(got), "91 80 fe");
  EXPECT_TRUE(synth.empty());
}

// Unrouted (mode 0): the program's bytes reach the real MPU-401 and its acknowledgements reach
// the program; the synthesizer hears nothing.
TEST_F(MpuTest, UnroutedBytesReachTheRealMpu) {
  RouteToSynthesizer(0);
  const uint32_t dos = machine_->pc().CreateVm();
  const auto got = Run(dos, Handshake());
  EXPECT_EQ(Hex(got), "00 fe 80 00 fe 80");
  EXPECT_EQ(Mpu().commands(), (std::vector<uint8_t>{0xFF, 0x3F}));
  EXPECT_TRUE(Mpu().uart_mode());
  Run(dos, Bytes({0x90, 0x3C, 0x64, 0x40, 0x64}));
  EXPECT_EQ(Hex(Mpu().sent_bytes()), "90 3c 64 40 64");
  EXPECT_TRUE(synth.empty());
  EXPECT_EQ(d->legacy.MpuStateAtRealAccess, 3u);
}

// Another VM while one owns MIDI out: its reads leave AL as it was, its writes go nowhere.
TEST_F(MpuTest, OtherVmsAreRefused) {
  for (uint32_t mode : {0u, 1u}) {
    SCOPED_TRACE(mode);
    Boot();
    RouteToSynthesizer(mode);
    const uint32_t owner = machine_->pc().CreateVm();
    const uint32_t other = machine_->pc().CreateVm();
    Run(owner, Handshake());
    const auto commands = Mpu().commands();
    EXPECT_EQ(InWithAl(other, Status(), 0x5A), 0x5A);
    EXPECT_EQ(InWithAl(other, Data(), 0x5B), 0x5B);
    Run(other, {PortStep::Out(Status(), 0xFF), PortStep::Out(Data(), 0x90), PortStep::Out(Data(), 0x3C),
                PortStep::Out(Data(), 0x40)});
    EXPECT_EQ(Mpu().commands(), commands);
    EXPECT_TRUE(Mpu().sent().empty());
    EXPECT_TRUE(synth.empty());
    EXPECT_EQ(Val(Inst().MidiOutOwner), owner);
    // The owner's virtual or real MPU is still in UART mode.
    EXPECT_EQ(Hex(Run(owner, {PortStep::In(Status())})), "80");
  }
}

// The link already runs for the system VM: the DOS program's first access is dropped, it stays
// the owner and the virtual MPU serves it; its end leaves the system VM's link running.
TEST_F(MpuTest, FirstAccessWhileTheLinkCannotStart) {
  RouteToSynthesizer();
  ASSERT_EQ(Card().SynthStart(machine_->key()), api::kOk);
  const uint32_t dos = machine_->pc().CreateVm();
  EXPECT_EQ(InWithAl(dos, Status(), 0x5A), 0x5A);
  EXPECT_EQ(Val(Inst().MidiOutOwner), dos);
  EXPECT_NE(d->legacy.LinkStartResult, 0u);
  EXPECT_EQ(Hex(Run(dos, Handshake())), "00 fe 80 00 fe 80");
  Run(dos, Bytes({0x90, 0x3C, 0x40}));
  EXPECT_EQ(synth, (std::vector<std::string>{"S 403c90"}));
  // No page is held: System Exclusive goes nowhere, and the note after it still plays.
  synth.clear();
  Run(dos, Bytes({0xF0, 0x7E, 0x7F, 0xF7, 0x80, 0x3C, 0x00}));
  EXPECT_EQ(synth, (std::vector<std::string>{"S 3c80"}));
  EXPECT_TRUE(Mpu().commands().empty());
  machine_->pc().EndVm(dos);
  synth.clear();
  platform::ClientRegs note{};
  note.eax = 0x403C91;
  EXPECT_EQ(Card().CallAx(api::kSynthShortMsg, note), api::kOk) << "the system VM's link still runs";
  EXPECT_EQ(synth, (std::vector<std::string>{"S 403c91"}));
}

// The page is given back once: its handle and address are cleared at the free, and an opening
// whose page allocation fails starts from a clean state and writes into no page.
TEST_F(MpuTest, SystemExclusivePageIsFreedOnceAndAFailedOpeningStartsClean) {
  RouteToSynthesizer();
  auto& vmm = machine_->plat().vmm;
  const uint32_t first = machine_->pc().CreateVm();
  Run(first, Handshake());
  Run(first, Bytes({0xF0, 0x7E}));  // left unfinished in the page
  const size_t pages = vmm.pages_in_use();
  machine_->pc().EndVm(first);
  machine_->RunMs(20);
  EXPECT_EQ(vmm.pages_in_use(), pages - 1);
  EXPECT_EQ(d->legacy.SysExPageHandle, 0u);
  EXPECT_EQ(d->legacy.SysExBuffer, 0u);

  vmm.fail_page_allocate = [](const platform::PageRequest&) { return true; };
  const uint32_t second = machine_->pc().CreateVm();
  EXPECT_EQ(InWithAl(second, Status(), 0x5A), 0x5A);  // refused: no page
  vmm.fail_page_allocate = nullptr;
  EXPECT_EQ(d->legacy.MpuState, 0u);
  EXPECT_EQ(d->legacy.SysExBuffer, 0u);
  EXPECT_EQ(Hex(Run(second, Handshake())), "00 fe 80 00 fe 80");
  synth.clear();
  Run(second, Bytes({0xF0, 0x01, 0x02, 0xF7, 0x90, 0x3C, 0x40}));
  EXPECT_EQ(synth, (std::vector<std::string>{"S 403c90"}));
  const size_t held = vmm.pages_in_use();
  machine_->pc().EndVm(second);
  machine_->RunMs(20);
  EXPECT_EQ(vmm.pages_in_use(), held) << "nothing was held, so nothing is freed";
}

// Suspend holds the DOS owner and sends sustain off, sostenuto off and All Notes Off on all 16
// channels to the MPU-401; resume puts a power-cycled MPU-401 back in UART mode and lets the
// owner run again.
TEST_F(MpuTest, SuspendSilencesAndResumeRestoresTheUartMode) {
  RouteToSynthesizer(0);
  const uint32_t dos = machine_->pc().CreateVm();
  Run(dos, Handshake());
  Mpu().ClearSent();
  PowerEvent(1);
  EXPECT_EQ(machine_->plat().vmm.SuspendCount(dos), 1u);
  std::vector<uint8_t> want;
  for (uint8_t controller : {0x40, 0x42, 0x7B})
    for (uint8_t ch = 0; ch < 16; ++ch) want.insert(want.end(), {uint8_t(0xB0 | ch), controller, 0x00});
  EXPECT_EQ(Hex(Mpu().sent_bytes()), Hex(want));
  machine_->pc().PowerCycle();
  EXPECT_FALSE(Mpu().uart_mode());
  PowerEvent(2);
  EXPECT_TRUE(Mpu().uart_mode());
  EXPECT_EQ(Mpu().input_pending(), 0u) << "the acknowledgement was read";
  EXPECT_EQ(machine_->plat().vmm.SuspendCount(dos), 0u);
  Mpu().ClearSent();
  Run(dos, Bytes({0x90, 0x3C, 0x40}));
  EXPECT_EQ(Hex(Mpu().sent_bytes()), "90 3c 40");
}

// A resume that no suspend preceded resumes no VM: one held by someone else stays held.
TEST_F(MpuTest, CriticalResumeResumesNoVmItDidNotSuspend) {
  RouteToSynthesizer();
  const uint32_t dos = machine_->pc().CreateVm();
  Run(dos, Handshake());
  auto& vmm = machine_->plat().vmm;
  ASSERT_TRUE(vmm.SuspendVm(dos));
  PowerEvent(3);
  EXPECT_EQ(vmm.SuspendCount(dos), 1u);
}

// Without an MPU-401 its ports would be the DMA controller's: suspend, resume and the MIDI-out
// release with All Notes Off write nothing there.
TEST_F(MpuTest, NoMpuMeansNothingAtTheLowPorts) {
  Boot("MPUEnable=0\n");
  ASSERT_EQ(Base(), 0);
  LowPortWrites spy;
  machine_->plat().bus.Attach(0x00, 16, &spy);
  const uint32_t dos = machine_->pc().CreateVm();
  Inst().MidiOutOwner = dos;  // as API 2 leaves it for a DOS program's ring-3 code
  PowerEvent(1);
  PowerEvent(2);
  machine_->pc().EndVm(dos);
  Card().Acquire(0, api::kResMidiOut);
  PowerEvent(1);
  PowerEvent(2);
  machine_->plat().bus.Detach(&spy);
  EXPECT_TRUE(spy.ports.empty()) << spy.ports.size() << " writes, the first at " << spy.ports.front();
}

// A dead MPU-401 costs a bounded time: absent, stuck or busy, a suspend and resume end within a
// fraction of a second of simulated time and the machine goes on.
TEST_F(MpuTest, DeadMpuNeverHangsAPowerEventOrAnInterrupt) {
  struct Fault {
    const char* name;
    bool hw::Mpu401::Faults::*which;
  };
  for (const Fault& f : {Fault{"absent", &hw::Mpu401::Faults::absent}, Fault{"stuck", &hw::Mpu401::Faults::stuck},
                         Fault{"busy", &hw::Mpu401::Faults::busy}}) {
    SCOPED_TRACE(f.name);
    Boot();
    RouteToSynthesizer(0);
    const uint32_t dos = machine_->pc().CreateVm();
    Run(dos, Handshake());
    Card().Acquire(Base(), api::kResMidiIn);
    Card().UnmaskLine(Val(Inst().MpuIrq));
    Mpu().faults().*f.which = true;
    const uint64_t t0 = machine_->plat().clock.now_us();
    PowerEvent(1);
    PowerEvent(2);
    const uint64_t took = machine_->plat().clock.now_us() - t0;
    // Two 250 ms waits of the power sequence, plus the MPU-401's bounded share.
    EXPECT_LT(took, 700000u);
    machine_->RunMs(20);
    EXPECT_EQ(Hex(Run(dos, {PortStep::In(Status())})).size(), 2u);
  }
}

// MIDI input: the system VM that owns MIDI in reads it through API 6; a DOS program that owns it
// gets a virtual interrupt on the MPU-401's line, and the bytes wait in the ring as well.
TEST_F(MpuTest, MidiInputReachesTheSystemVmAndADosOwner) {
  const uint8_t irq = Val(Inst().MpuIrq);
  ASSERT_NE(irq, Val(Inst().WssIrq));
  Card().UnmaskLine(irq);
  ASSERT_EQ(Card().Acquire(Base(), api::kResMidiIn) & 0x7FFF, api::kOk);
  const std::vector<uint8_t> in = {0x90, 0x3C, 0x40};
  Mpu().ReceiveMidi(in);
  machine_->RunMs(1);
  std::vector<uint8_t> got;
  for (int i = 0; i < 4; ++i) {
    platform::ClientRegs regs{};
    regs.ecx = machine_->key();
    got.push_back(uint8_t(Card().CallAx(api::kMidiInRead, regs)));
  }
  EXPECT_EQ(Hex(got), "90 3c 40 ff");
  EXPECT_TRUE(Inst().EventBits & 0x08);

  ASSERT_EQ(Card().Release(Base(), api::kResMidiIn), api::kOk);
  const uint32_t dos = machine_->pc().CreateVm();
  machine::CardDriver program(machine_->pc(), dos, machine::Ring3Client::Mode::V86);
  program.UnmaskLine(irq);
  ASSERT_EQ(program.Acquire(Base(), api::kResMidiIn) & 0x7FFF, api::kOk);
  const uint8_t byte = 0xF8;
  Mpu().ReceiveMidi({&byte, 1});
  machine_->RunMs(1);
  auto& vpicd = machine_->plat().vpicd;
  EXPECT_TRUE(vpicd.GetCompleteStatus(Inst().MpuIrqHandle, dos) & platform::kVpicdStatVirtReq);
  EXPECT_EQ(Mpu().input_pending(), 0u);
}

// On a first-generation chip the MPU-401's line and base sit in register 3 beside the FM enable:
// the bring-up's read-modify-write of it runs with interrupts disabled.
TEST(MpuFirstGeneration, RegisterThreeIsChangedWithInterruptsDisabled) {
  machine::Pc pc(machine::DefaultSystemIni());
  machine::AddFirstGenChip(pc);
  machine::AddDrivers(pc);
  struct Written {
    uint16_t offset;
    uint8_t value;
    bool interrupts;
  };
  struct Spy : platform::PortDevice {
    platform::Cpu* cpu = nullptr;
    std::vector<Written> writes;
    uint8_t Read(uint16_t) override { return 0xFF; }
    void Write(uint16_t offset, uint8_t value) override { writes.push_back({offset, value, cpu->interrupts_enabled()}); }
    bool ClaimsRead(uint16_t) override { return false; }
  } spy;
  spy.cpu = &pc.plat().cpu;
  pc.plat().bus.Attach(hw::first_gen::kDefaultBase, 2, &spy);
  ASSERT_TRUE(pc.Boot());
  pc.plat().bus.Detach(&spy);
  // Access byte, index 3, then the data write: the MPU-401's carry its base code (bit 7).
  int mpu_writes = 0;
  for (size_t i = 2; i < spy.writes.size(); ++i) {
    const Written& w = spy.writes[i];
    if (w.offset != 1 || spy.writes[i - 1].value != hw::first_gen::kFmMpu || !(w.value & hw::first_gen::kMpuBaseCoded))
      continue;
    ++mpu_writes;
    EXPECT_FALSE(w.interrupts) << std::hex << int(w.value);
  }
  EXPECT_EQ(mpu_writes, 1);
}

}  // namespace
