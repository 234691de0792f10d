// The machine's boot sequence, virtual machine lifecycle, power cycle and idle time.
#include <gtest/gtest.h>

#include "machine/dos_program.h"
#include "machine/pc.h"
#include "platform/clock.h"
#include "platform/code_table.h"
#include "platform/control_messages.h"
#include "platform/cpu.h"
#include "platform/ddb.h"
#include "platform/far_call.h"
#include "platform/platform.h"
#include "platform/port_bus.h"
#include "platform/regs.h"
#include "platform/service_number.h"
#include "platform/services.h"
#include "platform/system_time.h"
#include "platform/vmm.h"

namespace {

using namespace platform;

// The drivers hold it by reference, so each test declares it before the machine: locals are
// destroyed in reverse order and the log outlives the drivers that write to it.
struct Log {
  std::vector<std::string> lines;
};

// A driver that records every control message and can refuse chosen ones.
class Recorder : public Driver {
 public:
  // The control procedure captures `this`, so the recorder must stay at one address while its code
  // is registered; the factory therefore hands it out on the heap.
  Recorder(Platform& plat, Log& log, std::string name, uint16_t id, uint32_t order, uint32_t refuse)
      : log_(log), name_(std::move(name)), refuse_(refuse) {
    ddb_.device_id = id;
    ddb_.name = name_;
    ddb_.init_order = order;
    // Each message is logged before it is answered, so a refused one still appears in the log.
    // Carry set is the refusal; for other messages carry is cleared explicitly, whatever the
    // caller left in it.
    ddb_.control_proc = plat.code.Register(name_ + "Control", [this](Regs& r) {
      log_.lines.push_back(name_ + ":" + std::to_string(r.eax));
      r.set_carry(r.eax == refuse_);
    });
    // Service 0 gives a test a way to tell whether the driver's services can still be reached: a
    // call that arrives returns 0x0100 in EAX.
    ddb_.services = {plat.code.Register(name_ + "_Get_Version", [](Regs& r) { r.eax = 0x0100; })};
  }
  const Ddb& ddb() const override { return ddb_; }

 private:
  Log& log_;
  std::string name_;
  uint32_t refuse_;
  Ddb ddb_;
};

// The name and numbers are captured by value because the factory can run after this call has
// returned; the log is captured by reference and must still exist then. The default `refuse` of
// 0xFFFFFFFF matches none of the message numbers the tests expect.
machine::DriverFactory Make(Log& log, std::string name, uint16_t id, uint32_t order, uint32_t refuse = ~0u) {
  return [&log, name, id, order, refuse](Platform& plat) {
    return std::make_unique<Recorder>(plat, log, name, id, order, refuse);
  };
}

// "hw" is added first but has the higher init order, 0xB0000001 against 0x80000000, so "mix" gets
// each message before it. After "hw" refuses message 1 it gets neither 2 nor 3, while "mix" goes
// on through both.
TEST(Boot, MessagesInInitOrderAndAFailedDeviceInitUnloads) {
  Log log;
  machine::Pc pc;
  pc.AddDriver(Make(log, "hw", 0x3731, 0xB0000001, msg::kDeviceInit));
  pc.AddDriver(Make(log, "mix", 0x39EC, 0x80000000));
  ASSERT_TRUE(pc.Boot());
  EXPECT_EQ(log.lines, (std::vector<std::string>{"mix:0", "hw:0", "mix:1", "hw:1", "mix:2", "mix:3"}));
  EXPECT_FALSE(pc.IsLoaded(0x3731));
  EXPECT_TRUE(pc.IsLoaded(0x39EC));
  Regs r;
  pc.plat().services.Call(ServiceNumber(0x3731, 0), r);
  EXPECT_TRUE(r.carry());
  pc.plat().services.Call(ServiceNumber(0x39EC, 0), r);
  EXPECT_EQ(r.eax, 0x0100u);
}

// A driver whose Device_Init far-calls an address with no code behind it, as one that trusted
// a firmware entry would.
class WildCaller : public Driver {
 public:
  explicit WildCaller(Platform& plat, Log& log) {
    ddb_.device_id = 0x3731;
    ddb_.name = "wild";
    ddb_.init_order = 2;
    ddb_.control_proc = plat.code.Register("WildControl", [&plat, &log](Regs& r) {
      log.lines.push_back("wild:" + std::to_string(r.eax));
      if (r.eax == msg::kDeviceInit) CallFar32(plat, Vmm::kFlatCodeSelector, 0x000E8000, r);
      r.set_carry(false);
    });
  }
  const Ddb& ddb() const override { return ddb_; }

 private:
  Ddb ddb_;
};

// The machine faults: the boot reports failure with the fault's words, nothing after the fault
// is sent, and no exception leaves the machine.
TEST(Boot, AFarCallIntoNowhereEndsTheBootWithTheMachinesFault) {
  Log log;
  machine::Pc pc;
  pc.AddDriver(Make(log, "mix", 0x39EC, 1));
  pc.AddDriver([&log](Platform& plat) { return std::make_unique<WildCaller>(plat, log); });
  // Starts as true so that a boot that threw before returning could not pass for one that reported
  // failure.
  bool booted = true;
  EXPECT_NO_THROW(booted = pc.Boot());
  EXPECT_FALSE(booted);
  EXPECT_NE(pc.boot_fault().find("far call to 0028:000E8000 lands on no code"), std::string::npos) << pc.boot_fault();
  // The log entry is made before the far call, so "wild:1" is the last line; message 2 reaches
  // neither driver, not even "mix", which had accepted message 1.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"mix:0", "wild:0", "mix:1", "wild:1"}));
}

// The refusal of message 8 comes after both drivers have seen the VM created, so both are told of
// its end with 11 and 12. Message 10, which an orderly end begins with, is not sent, nor is 9. The
// one VM left is the system VM.
TEST(Boot, DosVmLifecycleAndRefusal) {
  Log log;
  machine::Pc pc;
  pc.AddDriver(Make(log, "a", 1, 1));
  pc.AddDriver(Make(log, "b", 2, 2, msg::kVmCriticalInit));
  ASSERT_TRUE(pc.Boot());
  log.lines.clear();
  EXPECT_EQ(pc.CreateVm(), 0u);  // b refuses VM_Critical_Init
  EXPECT_EQ(log.lines, (std::vector<std::string>{"a:7", "b:7", "a:8", "b:8", "a:11", "b:11", "a:12", "b:12"}));
  EXPECT_EQ(pc.vmm().vms().size(), 1u);
}

// Ending the VM sends 10, 11 and 12, and the shut-down then sends 4, 5 and 6. The VM's messages
// are not repeated at shut-down, since it is already gone.
TEST(Boot, EndingAVmAndShutdown) {
  Log log;
  machine::Pc pc;
  pc.AddDriver(Make(log, "a", 1, 1));
  ASSERT_TRUE(pc.Boot());
  const uint32_t vm = pc.CreateVm();
  ASSERT_NE(vm, 0u);
  log.lines.clear();
  pc.EndVm(vm);
  pc.Shutdown();
  EXPECT_EQ(log.lines, (std::vector<std::string>{"a:10", "a:11", "a:12", "a:4", "a:5", "a:6"}));
  EXPECT_FALSE(pc.vmm().IsVm(vm));
}

// A one-byte latch whose power-on value, 0x5A, differs from what the test writes, so a read shows
// whether the reset took place.
struct Register : PortDevice, hw::Device {
  uint8_t Read(uint16_t) override { return value; }
  void Write(uint16_t, uint8_t v) override { value = v; }
  void PowerOnReset() override { value = 0x5A; }
  uint8_t value = 0x5A;
};

// Reading 0x11 back first proves that the write arrived; without it, the 0x5A after the power
// cycle could be the initial value. The same VM handle and port attachment are used on both sides
// of the cycle.
TEST(Machine, DosPortAccessAndPowerCycle) {
  machine::Pc pc;
  auto& reg = pc.AddDevice<Register>();
  pc.plat().bus.Attach(0x300, 1, &reg);
  ASSERT_TRUE(pc.Boot());
  const uint32_t vm = pc.CreateVm();
  pc.DosOut(vm, 0x300, 0x11);
  EXPECT_EQ(pc.DosIn(vm, 0x300), 0x11);
  pc.PowerCycle();
  EXPECT_EQ(pc.DosIn(vm, 0x300), 0x5A);
}

// A DOS program's steps in order, with the machine running through its waits: a device that
// counts time sees each read at the moment the program made it.
TEST(Machine, DosProgramStepsRunInOrderWithTimePassingInTheWaits) {
  struct Clocked : platform::PortDevice {
    explicit Clocked(platform::Clock& c) : clock(c) {}
    // Whole milliseconds since the last write, cut to a byte, so the count wraps after 255.
    uint8_t Read(uint16_t) override { return uint8_t((clock.now_us() - start) / 1000); }
    void Write(uint16_t, uint8_t) override { start = clock.now_us(); }
    platform::Clock& clock;
    uint64_t start = 0;
  };
  machine::Pc pc;
  Clocked clocked(pc.plat().clock);
  pc.plat().bus.Attach(0x300, 1, &clocked);
  ASSERT_TRUE(pc.Boot());
  const uint32_t vm = pc.CreateVm();
  using machine::PortStep;
  const PortStep program[] = {PortStep::Out(0x300, 0), PortStep::In(0x300), PortStep::Wait(3000),
                              PortStep::In(0x300), PortStep::Wait(2000), PortStep::In(0x300)};
  // One byte comes back for each In, none for Out or Wait. The Out sets the start time; the reads
  // then fall at 0, 3000 and 3000 + 2000 microseconds, giving 0, 3 and 5.
  EXPECT_EQ(machine::RunDosProgram(pc, vm, program), (std::vector<uint8_t>{0, 3, 5}));
  // The device is a local declared after the machine and is destroyed before it, so it must leave
  // the bus first.
  pc.plat().bus.Detach(&clocked);
}

TEST(Machine, IdleTimeRunsEventsAndTimeOutsInOrder) {
  machine::Pc pc;
  ASSERT_TRUE(pc.Boot());
  std::vector<std::string> order;
  auto& plat = pc.plat();
  // Logs absolute time, because `t0` is not yet declared here; the event below logs time relative
  // to `t0`.
  const uint32_t cb = plat.code.Register("T", [&](Regs&) { order.push_back("timeout@" + std::to_string(plat.clock.now_us())); });
  // The time-out counts in milliseconds and the clock in microseconds: 2 is due at t0 + 2000,
  // after the event at t0 + 1500 although it was set first.
  plat.time.SetGlobalTimeOut(2, cb, 0);
  const uint64_t t0 = plat.clock.now_us();
  plat.clock.Schedule(t0 + 1500, [&] { order.push_back("event@" + std::to_string(plat.clock.now_us() - t0)); });
  pc.RunFor(5000);
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], "event@1500");
  EXPECT_EQ(order[1], "timeout@" + std::to_string(t0 + 2000));
  // Idle time runs to its full length, although nothing was due after t0 + 2000.
  EXPECT_EQ(plat.clock.now_us(), t0 + 5000);
  // A due time-out with interrupts disabled does not stall idle time.
  plat.cpu.Cli();
  plat.time.SetGlobalTimeOut(0, cb, 0);
  pc.RunFor(100);
  EXPECT_EQ(order.size(), 2u);
  // Enabling interrupts delivers the waiting time-out at once, with no further RunFor, which
  // brings the count to 3.
  plat.cpu.Sti();
  EXPECT_EQ(order.size(), 3u);
}

}  // namespace
