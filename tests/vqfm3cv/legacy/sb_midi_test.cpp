// Sound Blaster MIDI on a whole machine: the DSP's MIDI commands and bytes handed to the
// emulation as the Sound Blaster trap's command steps hand them on (DspState and the
// command-start flag as the collector leaves them), the input from the MPU-401 model at
// interrupt time; observed at the MPU-401 model, the synthesizer's message services, the DSP
// port and control register 3.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "hw/control_block.h"
#include "hw/mpu401.h"
#include "hw/pic8259.h"
#include "machine/card_driver.h"
#include "machine/dos_program.h"
#include "machine/ring3_client.h"
#include "platform/code_table.h"
#include "platform/cpu.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/port_bus.h"
#include "platform/regs.h"
#include "platform/services.h"
#include "platform/system_time.h"
#include "platform/vmm.h"
#include "platform/vpicd.h"
#include "shared/qfm3cv_api.h"
#include "shared/vtone_api.h"
#include "tests/support/machine_rig.h"
#include "tests/support/packed.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/legacy/sb_midi.h"

namespace {

namespace api = shared::qfm3cv;
namespace tone = shared::vtone;
using machine::PortStep;
using platform::Regs;

constexpr uint8_t kDspIdle = 2;
constexpr uint16_t kCommandStart = 0x0040;

// Records what reaches a port range; reads are left to the devices there.
struct PortSpy : platform::PortDevice {
  std::vector<uint16_t> writes;
  std::vector<uint8_t> values;
  uint8_t Read(uint16_t) override { return 0xFF; }
  void Write(uint16_t offset, uint8_t value) override { writes.push_back(offset), values.push_back(value); }
  bool ClaimsRead(uint16_t) override { return false; }
};

class SbMidiTest : public testing::Test {
 protected:
  void SetUp() override { Boot(""); }

  void Boot(const std::string& driver_keys) {
    rig::MachineOptions options;
    options.system_ini = "[QFM3CV.DRV]\n" + driver_keys + "[TAVREN]\n";
    machine_ = std::make_unique<rig::MachineRig>(options);
    d = &machine_->hardware();
    id = d->core.CurrentInstance;
    synth.clear();
    auto& plat = machine_->plat();
    auto chained = std::make_shared<uint32_t>(0);
    const uint32_t hook = plat.code.Register("ShortMsgLog", [this, &plat, chained](Regs& r) {
      synth.push_back(r.eax);
      plat.code.Call(*chained, r);
    });
    *chained = plat.services.Hook(tone::ServiceNumber(tone::kShortMsg), hook);
    dos = machine_->pc().CreateVm();
  }

  vqfm3cv::DeviceInstance& Inst() { return machine_->instance(); }
  hw::Mpu401& Mpu() { return *machine_->chip().mpu; }
  machine::CardDriver& Card() { return machine_->card(); }
  uint16_t Dsp(uint16_t offset) { return uint16_t(Val(Inst().SbBase) + offset); }

  // A byte on +0xC that begins a command, and one that does not, as the collector hands them on.
  void Command(uint8_t byte, uint32_t vm = 0) {
    Inst().DspState = kDspIdle;
    Inst().DspFlags = uint16_t(Inst().DspFlags | kCommandStart);
    vqfm3cv::SbDspWriteEmulate(*d, id, vm ? vm : dos, Dsp(0xC), byte);
  }
  void Byte(uint8_t byte, uint32_t vm = 0) {
    Inst().DspFlags = uint16_t(Inst().DspFlags & ~kCommandStart);
    vqfm3cv::SbDspWriteEmulate(*d, id, vm ? vm : dos, Dsp(0xC), byte);
    machine_->RunUs(hw::mpu401::kByteWireUs);  // as a program that waits for the MPU-401
  }
  uint8_t Read(uint16_t offset) { return vqfm3cv::SbDspReadEmulate(*d, id, Dsp(offset)); }

  void RouteToSynthesizer() {
    ASSERT_EQ(Card().SynthOpen(), api::kOk);
    platform::ClientRegs in{};
    in.eax = 1;
    ASSERT_EQ(Card().CallAx(api::kSynthSetMpuOutMode, in), api::kOk);
    Card().UnmaskLine(Val(Inst().WssIrq));
  }
  // API 8: the MPU-401's interrupt routing taken away, as a DOS program's ring-3 driver does
  // before it uses Sound Blaster MIDI input.
  void RoutingOff() {
    platform::ClientRegs in{};
    in.ecx = machine_->key();
    Card().CallAx(api::kIrqRoutingOff, in);
  }
  std::vector<uint8_t> SentBytes() {
    std::vector<uint8_t> v;
    for (const auto& s : Mpu().sent()) v.push_back(s.byte);
    return v;
  }

  std::unique_ptr<rig::MachineRig> machine_;
  vqfm3cv::Vqfm3cv* d = nullptr;
  uint32_t id = 0;
  uint32_t dos = 0;
  std::vector<uint32_t> synth;  // the packed short messages the synthesizer was handed
};

// MIDI out in both forms, 0x38 before each byte and UART mode, reaches the real MPU-401 for an
// unrouted VM and the synthesizer through the virtual MPU for a routed one; the chip's DSP sees
// none of it.
struct OutCase {
  const char* name;
  bool routed;
  bool uart;
};
const OutCase kOutCases[] = {
    {"0x38, real MPU-401", false, false},
    {"UART mode, real MPU-401", false, true},
    {"0x38, synthesizer", true, false},
    {"UART mode, synthesizer", true, true},
};

TEST_F(SbMidiTest, MidiOutReachesTheMpuTheProgramSees) {
  for (const OutCase& c : kOutCases) {
    SCOPED_TRACE(c.name);
    Boot("");
    if (c.routed) RouteToSynthesizer();
    PortSpy dsp;
    machine_->plat().bus.Attach(Dsp(0xC), 1, &dsp);
    const std::vector<uint8_t> note = {0x90, 0x3C, 0x7F};
    if (c.uart) Command(0x35);
    for (uint8_t b : note) {
      if (!c.uart) {
        Command(0x38);
        EXPECT_EQ(Val(Inst().SbMidiState), vqfm3cv::kSbMidiWrite);
        EXPECT_EQ(Read(0xC), 0x00);  // ready to take the byte
      }
      Byte(b);
      EXPECT_EQ(Val(Inst().SbMidiState), c.uart ? vqfm3cv::kSbMidiUart : vqfm3cv::kSbMidiNone);
    }
    machine_->RunMs(5);
    machine_->plat().bus.Detach(&dsp);
    EXPECT_TRUE(dsp.writes.empty()) << dsp.writes.size() << " bytes reached the DSP";
    EXPECT_EQ(Val(Inst().MidiOutOwner), dos);
    // The VM's own reset and UART mode reach the real MPU-401 only unrouted; UART mode also
    // opens MIDI input, which puts the real MPU-401 into UART mode either way.
    std::vector<uint8_t> commands;
    if (!c.routed) commands.insert(commands.end(), {0xFF, 0x3F});
    if (c.uart) commands.insert(commands.end(), {0xFF, 0x3F});
    EXPECT_EQ(Mpu().commands(), commands);
    EXPECT_EQ(Val(Inst().MidiInOwner), c.uart ? dos : 0u);
    if (c.routed) {
      EXPECT_EQ(synth, (std::vector<uint32_t>{0x7F3C90}));
      EXPECT_TRUE(Mpu().sent().empty());
    } else {
      EXPECT_TRUE(synth.empty());
      EXPECT_EQ(SentBytes(), note);
      EXPECT_TRUE(Mpu().uart_mode());
    }
  }
}

// In UART mode every byte on +0xC is MIDI, commands too, until the DSP is reset.
TEST_F(SbMidiTest, UartModeTakesEveryByteAsMidi) {
  Command(0x34);
  for (uint8_t b : {uint8_t(0xE1), uint8_t(0x38), uint8_t(0xD1)}) {
    Command(b);
    machine_->RunUs(hw::mpu401::kByteWireUs);
  }
  EXPECT_EQ(SentBytes(), (std::vector<uint8_t>{0xE1, 0x38, 0xD1}));
  EXPECT_EQ(Val(Inst().SbMidiState), vqfm3cv::kSbMidiUart);
}

// A VM that does not own MIDI out gets nothing through: 0x38 fails for it and its byte is dropped.
TEST_F(SbMidiTest, AVmWithoutMidiOutSendsNothing) {
  ASSERT_EQ(Card().Acquire(Val(Inst().MpuBase), api::kResMidiOut) & 0x7FFF, api::kOk);
  Mpu().ClearSent();
  Command(0x38);
  Byte(0x90);
  EXPECT_TRUE(Mpu().sent().empty());
  EXPECT_EQ(Val(Inst().SbMidiState), vqfm3cv::kSbMidiNone);
}

// With MIDI in read or UART state and an empty ring, +0xA answers 0xFE and +0xE 0x00; +0xC
// answers "ready" in UART and MIDI-write states and is the chip's in MIDI read state. Outside
// Sound Blaster MIDI every port is the chip's.
struct ReadCase {
  uint8_t state;
  int a, c, e;  // -1: read from the chip
};
const ReadCase kReadCases[] = {
    {vqfm3cv::kSbMidiNone, -1, -1, -1},
    {vqfm3cv::kSbMidiWrite, -1, 0x00, -1},
    {vqfm3cv::kSbMidiRead, 0xFE, -1, 0x00},
    {vqfm3cv::kSbMidiUart, 0xFE, 0x00, 0x00},
};

TEST_F(SbMidiTest, AnEmptyRingIsAnsweredPerState) {
  auto& bus = machine_->plat().bus;
  // -1 when the read went to the chip (one bus access), else the answer made without one.
  const auto answer = [&](uint16_t offset) {
    const uint64_t before = bus.accesses();
    const uint8_t v = Read(offset);
    return bus.accesses() == before ? int(v) : -1;
  };
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(int(c.state));
    Inst().SbMidiState = c.state;
    Inst().SbMidiReadIndex = Inst().SbMidiWriteIndex = 7;
    EXPECT_EQ(answer(0xA), c.a);
    EXPECT_EQ(answer(0xC), c.c);
    EXPECT_EQ(answer(0xE), c.e);
  }
}

// MIDI input after the routing was disconnected: UART mode with interrupts and time stamps
// connects the MPU-401's routing again; each received byte is read from +0xA as stamp low,
// middle, high, then the byte, the stamp in milliseconds since the mode began, and the
// program's interrupt arrives on the MPU-401's line.
TEST_F(SbMidiTest, InputWithTimeStampsAfterTheRoutingWasDisconnected) {
  auto& control = machine_->control();
  const uint8_t routing = control.reg(3);
  RoutingOff();
  ASSERT_EQ(control.reg(3), uint8_t(routing & 0xBB));
  const uint32_t t0 = machine_->plat().time.GetSystemTime();
  Command(0x37);
  EXPECT_EQ(control.reg(3), routing);
  EXPECT_EQ(d->core.SavedCtl3, 0);
  EXPECT_EQ(Val(Inst().MidiInOwner), dos);
  EXPECT_TRUE(Val(Inst().DspFlags) & vqfm3cv::kDspFlagSbMidiMode);
  EXPECT_EQ(Val(Inst().SbMidiTimeBase) - t0, 0u);
  EXPECT_EQ(Read(0xE), 0x00);

  machine_->RunMs(300);  // 0x12C ms: the stamp's middle byte counts too
  Mpu().ReceiveMidi(std::vector<uint8_t>{0x90, 0x3C});
  machine_->RunMs(1);
  EXPECT_EQ(Mpu().input_pending(), 0u);
  EXPECT_TRUE(machine_->plat().vpicd.GetCompleteStatus(Val(Inst().MpuIrqHandle), dos) & platform::kVpicdStatVirtReq);
  EXPECT_EQ(Read(0xE), 0x80);
  for (uint8_t midi : {uint8_t(0x90), uint8_t(0x3C)}) {
    const uint32_t stamp = Read(0xA) | Read(0xA) << 8 | Read(0xA) << 16;
    EXPECT_GE(stamp, 300u);
    EXPECT_LE(stamp, 301u);
    EXPECT_EQ(Read(0xA), midi);
  }
  EXPECT_EQ(Read(0xE), 0x00);
  EXPECT_EQ(Read(0xA), 0xFE);
  // The bytes were Sound Blaster MIDI's alone: the driver's own MIDI-in ring stayed empty.
  EXPECT_EQ(Val(Inst().MidiInRead), Val(Inst().MidiInWrite));
}

// Without the time stamps each entry is read as its MIDI byte alone; 64 unread bytes wrap the
// ring round to look empty, since nothing tests for a full ring.
TEST_F(SbMidiTest, WithoutStampsTheByteAloneAndAFullRingLooksEmpty) {
  RoutingOff();
  Command(0x31);
  ASSERT_TRUE(Val(Inst().DspFlags) & vqfm3cv::kDspFlagSbMidiMode);
  Mpu().ReceiveMidi(std::vector<uint8_t>{0xF8, 0xFA});
  machine_->RunMs(1);
  EXPECT_EQ(Read(0xA), 0xF8);
  EXPECT_EQ(Read(0xA), 0xFA);
  EXPECT_EQ(Read(0xA), 0xFE);
  for (int i = 0; i < 64; i += int(hw::mpu401::kInputFifoBytes / 4)) {
    Mpu().ReceiveMidi(std::vector<uint8_t>(hw::mpu401::kInputFifoBytes / 4, 0xF8));
    machine_->RunMs(1);
  }
  EXPECT_EQ(Read(0xE), 0x00);
  EXPECT_EQ(Read(0xA), 0xFE);
}

// With the routing connected all along, Sound Blaster MIDI does not take the input: its flag
// stays clear and the bytes go the ordinary way, to the driver's ring and the MIDI-in owner.
TEST_F(SbMidiTest, WithTheRoutingConnectedTheInputGoesTheOrdinaryWay) {
  Command(0x31);
  EXPECT_EQ(Val(Inst().MidiInOwner), dos);
  EXPECT_FALSE(Val(Inst().DspFlags) & vqfm3cv::kDspFlagSbMidiMode);
  Mpu().ReceiveMidi(std::vector<uint8_t>{0xF8});
  machine_->RunMs(1);
  EXPECT_EQ(Read(0xA), 0xFE);
  EXPECT_NE(Val(Inst().MidiInRead), Val(Inst().MidiInWrite));
}

// 0x31 while another VM owns MIDI in: the opening fails, the routing stays off, the state is
// MIDI read all the same and +0xA answers 0xFE.
TEST_F(SbMidiTest, MidiReadWhenAnotherVmOwnsMidiInConnectsNothing) {
  const uint32_t other = machine_->pc().CreateVm();
  machine::CardDriver program(machine_->pc(), other, machine::Ring3Client::Mode::V86);
  ASSERT_EQ(program.Acquire(Val(Inst().MpuBase), api::kResMidiIn) & 0x7FFF, api::kOk);
  RoutingOff();
  const uint8_t off = machine_->control().reg(3);
  Command(0x31);
  EXPECT_EQ(Val(Inst().SbMidiState), vqfm3cv::kSbMidiRead);
  EXPECT_EQ(machine_->control().reg(3), off);
  EXPECT_NE(d->core.SavedCtl3, 0);
  EXPECT_FALSE(Val(Inst().DspFlags) & vqfm3cv::kDspFlagSbMidiMode);
  EXPECT_EQ(Read(0xA), 0xFE);
}

// A second command in MIDI read mode is not run: it ends the mode, is dropped, and the routing
// that the mode had connected is taken away again.
TEST_F(SbMidiTest, ASecondCommandEndsMidiReadModeAndIsDropped) {
  RoutingOff();
  const uint8_t off = machine_->control().reg(3);
  Command(0x31);
  ASSERT_NE(machine_->control().reg(3), off);
  PortSpy dsp;
  machine_->plat().bus.Attach(Dsp(0xC), 1, &dsp);
  Mpu().ClearSent();
  Command(0x38);
  machine_->plat().bus.Detach(&dsp);
  EXPECT_EQ(Val(Inst().SbMidiState), vqfm3cv::kSbMidiNone);
  EXPECT_TRUE(dsp.writes.empty());
  EXPECT_EQ(machine_->control().reg(3), off);
  EXPECT_FALSE(Val(Inst().DspFlags) & (vqfm3cv::kDspFlagSbMidiMode | vqfm3cv::kDspFlagMidiIrq));
  Byte(0x90);  // not MIDI: the 0x38 was not run
  EXPECT_TRUE(Mpu().sent().empty());
}

// Commands outside Sound Blaster MIDI, and any byte while the shadow does not follow the DSP,
// go to the chip unchanged.
TEST_F(SbMidiTest, OtherCommandsGoToTheChip) {
  PortSpy dsp;
  machine_->plat().bus.Attach(Dsp(0xC), 1, &dsp);
  for (uint8_t b : {uint8_t(0x32), uint8_t(0x33), uint8_t(0x2F), uint8_t(0x39), uint8_t(0xE1)}) Command(b);
  Inst().DspState = 0;  // untracked: even a MIDI command is the chip's
  Inst().DspFlags = uint16_t(Inst().DspFlags | kCommandStart);
  vqfm3cv::SbDspWriteEmulate(*d, id, dos, Dsp(0xC), 0x38);
  vqfm3cv::SbDspWriteEmulate(*d, id, dos, Dsp(0x6), 0x01);
  machine_->plat().bus.Detach(&dsp);
  EXPECT_EQ(dsp.values, (std::vector<uint8_t>{0x32, 0x33, 0x2F, 0x39, 0xE1, 0x38}));
  EXPECT_EQ(Val(Inst().SbMidiState), vqfm3cv::kSbMidiNone);
}

// A stuck MPU-401 status ("input waiting" for ever) cannot hold the interrupt: the input loop
// stops after a bounded number of bytes.
TEST_F(SbMidiTest, AStuckMpuNeverHangsTheInputInterrupt) {
  Mpu().faults().stuck = true;
  const uint64_t t0 = machine_->plat().clock.now_us();
  vqfm3cv::SbMidiOnMpuIrq(*d, id, Val(Inst().MpuIrqHandle), dos);
  const uint64_t took = machine_->plat().clock.now_us() - t0;
  // 256 bytes at a status read, a time read and a data read each: well under 10 ms.
  EXPECT_LT(took, 10000u);
}

// Control register 3's read-modify-write in the disconnection is one step with interrupts
// disabled, and so is the connection's write.
TEST_F(SbMidiTest, ControlRegisterThreeIsChangedWithInterruptsDisabled) {
  struct Spy : platform::PortDevice {
    platform::Cpu* cpu = nullptr;
    uint8_t index = 0;
    std::vector<bool> interrupts_at_reg3;
    uint8_t Read(uint16_t) override { return 0xFF; }
    void Write(uint16_t offset, uint8_t value) override {
      if (offset == 0) index = value;
      if (index == 3) interrupts_at_reg3.push_back(cpu->interrupts_enabled());
    }
    bool ClaimsRead(uint16_t) override { return false; }
  } spy;
  spy.cpu = &machine_->plat().cpu;
  RoutingOff();
  machine_->plat().bus.Attach(Val(Inst().ControlBase), 2, &spy);
  Command(0x31);                // connects: index, write
  Command(0x31);                // ends the mode
  vqfm3cv::MpuIrqDisconnect(*d, id);  // nothing: the end of the mode already saved it
  Command(0x37);                // connects again
  vqfm3cv::MpuIrqDisconnect(*d, id);  // index, (read), index, write
  machine_->plat().bus.Detach(&spy);
  ASSERT_GE(spy.interrupts_at_reg3.size(), 8u);
  for (bool enabled : spy.interrupts_at_reg3) EXPECT_FALSE(enabled);
}

// A DOS program through the Sound Blaster's trapped ports: after its reset handshake, notes by
// 0x38 and in UART mode reach the synthesizer and never the chip's DSP; the reset that ends
// UART mode is answered 0xAA without the chip; input with time stamps is read from +0xA.
TEST_F(SbMidiTest, ADosProgramUsesMidiThroughTheDspPorts) {
  RouteToSynthesizer();
  const uint16_t reset = Dsp(0x6), status = Dsp(0xE), data = Dsp(0xA), command = Dsp(0xC);
  const std::vector<PortStep> handshake = {PortStep::Out(reset, 1), PortStep::Wait(10), PortStep::Out(reset, 0),
                                           PortStep::Wait(200), PortStep::In(status), PortStep::In(data)};
  ASSERT_EQ(machine::RunDosProgram(machine_->pc(), dos, handshake).back(), 0xAA);
  PortSpy dsp;
  machine_->plat().bus.Attach(Dsp(0x6), 7, &dsp);
  std::vector<PortStep> steps;
  for (uint8_t b : {uint8_t(0x90), uint8_t(0x3C), uint8_t(0x7F)}) {
    steps.push_back(PortStep::Out(command, 0x38));
    steps.push_back(PortStep::Out(command, b));
    steps.push_back(PortStep::Wait(hw::mpu401::kByteWireUs));
  }
  steps.push_back(PortStep::Out(command, 0x35));
  for (uint8_t b : {uint8_t(0x80), uint8_t(0x3C), uint8_t(0x00)}) {
    steps.push_back(PortStep::Out(command, b));
    steps.push_back(PortStep::Wait(hw::mpu401::kByteWireUs));
  }
  const std::vector<PortStep> end = {PortStep::Out(reset, 1), PortStep::Wait(10), PortStep::Out(reset, 0),
                                     PortStep::In(status), PortStep::In(data)};
  steps.insert(steps.end(), end.begin(), end.end());
  const std::vector<uint8_t> got = machine::RunDosProgram(machine_->pc(), dos, steps);
  machine_->plat().bus.Detach(&dsp);
  EXPECT_EQ(got, (std::vector<uint8_t>{0x80, 0xAA}));
  EXPECT_TRUE(dsp.writes.empty()) << dsp.writes.size() << " writes reached the DSP, the first at +"
                                  << 6 + dsp.writes.front();
  EXPECT_EQ(synth, (std::vector<uint32_t>{0x7F3C90, 0x003C80}));
  EXPECT_EQ(Val(Inst().SbMidiState), vqfm3cv::kSbMidiNone);

  RoutingOff();
  machine::RunDosProgram(machine_->pc(), dos, std::vector<PortStep>{PortStep::Out(command, 0x36)});
  machine_->RunMs(2);
  Mpu().ReceiveMidi(std::vector<uint8_t>{0xFE});
  machine_->RunMs(1);
  const std::vector<PortStep> read = {PortStep::In(status), PortStep::In(data), PortStep::In(data),
                                      PortStep::In(data),   PortStep::In(data), PortStep::In(status)};
  const std::vector<uint8_t> in = machine::RunDosProgram(machine_->pc(), dos, read);
  ASSERT_EQ(in.size(), 6u);
  EXPECT_EQ(in[0], 0x80);
  EXPECT_GE(in[1], 2);  // the stamp, in milliseconds since 0x36
  EXPECT_LE(in[1], 3);
  EXPECT_EQ(in[2], 0x00);
  EXPECT_EQ(in[3], 0x00);
  EXPECT_EQ(in[4], 0xFE);
  EXPECT_EQ(in[5], 0x00);
}

// An MPU-401 whose line could not be virtualized has no traps and no line handle (as such a
// bring-up leaves it): Sound Blaster MIDI then leaves its ports alone and unmasks nothing.
TEST_F(SbMidiTest, AnMpuThatWasNotVirtualizedIsLeftAlone) {
  Inst().MpuTrapMark = 0;
  Inst().MpuIrqHandle = 0;
  RoutingOff();
  struct Spy : platform::PortDevice {
    std::vector<uint16_t> ports;
    uint8_t Read(uint16_t) override { return 0xFF; }
    void Write(uint16_t offset, uint8_t) override { ports.push_back(offset); }
    bool ClaimsRead(uint16_t offset) override { return ports.push_back(offset), false; }
  } spy;
  machine_->plat().bus.Attach(Val(Inst().MpuBase), 2, &spy);
  const uint16_t masks = uint16_t(machine_->pic().imr(0) | machine_->pic().imr(1) << 8);
  Command(0x38);
  Byte(0x90);
  Command(0x37);
  Byte(0x90);
  machine_->plat().bus.Detach(&spy);
  EXPECT_TRUE(spy.ports.empty()) << spy.ports.size() << " accesses";
  EXPECT_EQ(uint16_t(machine_->pic().imr(0) | machine_->pic().imr(1) << 8), masks);
  EXPECT_EQ(Val(Inst().MidiOutOwner), 0u);
  EXPECT_EQ(Val(Inst().MidiInOwner), 0u);
}

// Without an MPU-401 base its ports 0 and 1 would be the DMA controller's: Sound Blaster MIDI
// then touches no port there, and takes neither MIDI out nor MIDI in.
TEST(SbMidiWithoutAnMpu, NothingIsTouchedAtTheDmaControllersPorts) {
  rig::MachineOptions options;
  options.system_ini = "[QFM3CV.DRV]\nMPUEnable=0\n[TAVREN]\n";
  rig::MachineRig m(options);
  vqfm3cv::Vqfm3cv& d = m.hardware();
  const uint32_t id = d.core.CurrentInstance;
  vqfm3cv::DeviceInstance& inst = m.instance();
  ASSERT_EQ(Val(inst.MpuBase), 0);
  const uint32_t dos = m.pc().CreateVm();
  struct LowPorts : platform::PortDevice {
    std::vector<uint16_t> ports;
    uint8_t Read(uint16_t offset) override { return ports.push_back(offset), 0xFF; }
    void Write(uint16_t offset, uint8_t) override { ports.push_back(offset); }
    bool ClaimsRead(uint16_t offset) override { return ports.push_back(offset), false; }
  } spy;
  m.plat().bus.Attach(0, 0x10, &spy);
  const uint16_t dsp = uint16_t(Val(inst.SbBase) + 0xC);
  const auto command = [&](uint8_t b) {
    inst.DspState = kDspIdle;
    inst.DspFlags = uint16_t(inst.DspFlags | kCommandStart);
    vqfm3cv::SbDspWriteEmulate(d, id, dos, dsp, b);
  };
  const auto byte = [&](uint8_t b) {
    inst.DspFlags = uint16_t(inst.DspFlags & ~kCommandStart);
    vqfm3cv::SbDspWriteEmulate(d, id, dos, dsp, b);
  };
  command(0x38);
  byte(0x90);
  command(0x31);
  byte(0x00);
  command(0x37);
  byte(0x90);
  vqfm3cv::SbMidiOnMpuIrq(d, id, 0, dos);
  m.plat().bus.Detach(&spy);
  EXPECT_TRUE(spy.ports.empty()) << spy.ports.size() << " accesses, the first at " << spy.ports.front();
  EXPECT_EQ(Val(inst.MidiOutOwner), 0u);
  EXPECT_EQ(Val(inst.MidiInOwner), 0u);
}

}  // namespace
