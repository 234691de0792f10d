// The configuration space behind mechanism 1 and the PCI BIOS over it: the address register
// byte by byte, the data window onto a function's header, read-only bytes and absent functions,
// the record of writes, the power-on reset; the BIOS32 directory's bytes, its service answer and
// the PCI BIOS functions reached by a far call through the flat code selector.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "hw/pci_bridge.h"
#include "platform/byte_order.h"
#include "platform/memory.h"
#include "platform/pci_bios.h"
#include "platform/platform.h"
#include "platform/port_bus.h"
#include "platform/regs.h"
#include "platform/vmm.h"

namespace {

using namespace hw::pci;
using platform::Regs;

constexpr uint8_t kBridge = DevFn(7, 0);
constexpr uint8_t kCompanion = DevFn(7, 1);
constexpr uint8_t kHost = DevFn(0, 0);
// The directory is 16 bytes long, so 0xE6F40 + 16 ends exactly where the service entry at kCode
// begins.
constexpr uint32_t kDirectory = 0xE6F40, kCode = 0xE6F50;

class PciSpace : public testing::Test {
 protected:
  PciSpace() : space(plat.bus) {
    space.AddFunction(kHost, 0x8086, 0x2A10, kHostBridgeClass, 0);
    space.AddIsaBridge(kBridge, 0x8086, 0x2A00, 3);
    space.AddFunction(kCompanion, 0x8086, 0x122E, 0x010180, 0);
  }
  // Sends the address as four byte writes, lowest byte first. The mask keeps only the dword part
  // of reg; the byte within that dword is chosen later by the data port offset.
  void Address(uint8_t devfn, uint8_t reg, bool enable = true) {
    const uint32_t a = (enable ? kConfigEnable : 0) | uint32_t(devfn) << kDevFnShift | (reg & kRegisterMask);
    for (uint16_t i = 0; i < 4; ++i) plat.bus.Out8(uint16_t(kConfigAddressPort + i), uint8_t(a >> (8 * i)));
  }
  // Register 0x0A, for example, selects dword 0x08 here and is then read at kConfigDataPort + 2.
  uint8_t Read(uint8_t devfn, uint8_t reg) {
    Address(devfn, reg);
    return plat.bus.In8(uint16_t(kConfigDataPort + (reg & 3)));
  }
  void WriteByte(uint8_t devfn, uint8_t reg, uint8_t value) {
    Address(devfn, reg);
    plat.bus.Out8(uint16_t(kConfigDataPort + (reg & 3)), value);
  }

  // Must stay above space: members are built in declaration order, and the constructor of space
  // takes plat.bus.
  platform::Platform plat;
  hw::PciConfigSpace space;
};

TEST_F(PciSpace, AddressRegisterReadsBackAndTheWindowReachesTheHeader) {
  Address(kBridge, 0x08);
  // DevFn(7, 0) is 0x38, so the register holds 0x80003808 and reads back as 08, 38, 00, 80.
  for (uint16_t i = 0; i < 4; ++i)
    EXPECT_EQ(plat.bus.In8(uint16_t(kConfigAddressPort + i)), uint8_t((kConfigEnable | kBridge << 8 | 0x08) >> (8 * i)));
  // One address serves all four data ports. The dword at 0x08 is 0x06010003: revision 3 in the low
  // byte, then class code 0x060100 from its lowest byte up.
  EXPECT_EQ(plat.bus.In8(kConfigDataPort + 0), 3) << "revision";
  EXPECT_EQ(plat.bus.In8(kConfigDataPort + 1), 0x00);
  EXPECT_EQ(plat.bus.In8(kConfigDataPort + 2), 0x01);
  EXPECT_EQ(plat.bus.In8(kConfigDataPort + 3), 0x06);
  EXPECT_EQ(Read(kBridge, kVendorId), 0x86);
  EXPECT_EQ(Read(kBridge, kVendorId + 1), 0x80);
  EXPECT_EQ(Read(kBridge, kDeviceId + 1), 0x2A);
  // Device 7 has a second function, kCompanion, while the host bridge is alone on device 0.
  EXPECT_EQ(Read(kBridge, kHeaderType), kMultiFunction);
  EXPECT_EQ(Read(kHost, kHeaderType), 0);
}

TEST_F(PciSpace, NothingAnswersWithoutEnableOrFunction) {
  Address(kBridge, kVendorId, false);
  EXPECT_EQ(plat.bus.In8(kConfigDataPort), 0xFF);
  plat.bus.Out8(kConfigDataPort, 0x12);
  EXPECT_EQ(Read(DevFn(3, 0), kVendorId), 0xFF);
  // With enable set but no such function, the write is neither recorded nor counted as an error,
  // so the count below stays at 1 from the write at 0x12 alone.
  WriteByte(DevFn(3, 0), kDmaRoute0, 0x88);
  EXPECT_TRUE(space.writes().empty());
  EXPECT_EQ(space.guest_errors(), 1u) << "the write without enable";
}

TEST_F(PciSpace, RoutingRegistersAreWritableAndTheRestIsNot) {
  EXPECT_EQ(Read(kBridge, kDmaRoute0), kRouteFree);
  EXPECT_EQ(Read(kBridge, kDmaRoute1), kRouteFree);
  WriteByte(kBridge, kDmaRoute0, 0x88);
  WriteByte(kBridge, kDmaRoute1, 0x89);
  // Writes to read-only bytes change nothing, yet they enter the record in order with the others.
  // Each one also counts as a guest error, which gives 2 for the four writes.
  WriteByte(kBridge, kVendorId, 0x00);
  WriteByte(kBridge, kRevisionId, 0x01);
  EXPECT_EQ(Read(kBridge, kDmaRoute0), 0x88);
  EXPECT_EQ(Read(kBridge, kDmaRoute1), 0x89);
  EXPECT_EQ(Read(kBridge, kVendorId), 0x86);
  EXPECT_EQ(Read(kBridge, kRevisionId), 3);
  const std::vector<hw::PciConfigSpace::ConfigWrite> expected = {
      {kBridge, kDmaRoute0, 0x88}, {kBridge, kDmaRoute1, 0x89}, {kBridge, kVendorId, 0x00}, {kBridge, kRevisionId, 0x01}};
  EXPECT_EQ(space.writes(), expected);
  EXPECT_EQ(space.guest_errors(), 2u);

  space.PowerOnReset();
  // Config8 looks at the space directly, so these checks neither use the ports nor depend on the
  // address register after the reset.
  EXPECT_EQ(space.Config8(kBridge, kDmaRoute0), kRouteFree);
  EXPECT_EQ(space.Config8(kBridge, kDmaRoute1), kRouteFree);
  EXPECT_TRUE(space.writes().empty());
}

TEST_F(PciSpace, RandomPortTrafficNeitherCrashesNorChangesReadOnlyBytes) {
  // The fixed seed makes a failing run repeatable.
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const uint16_t port = uint16_t(kConfigAddressPort + rng() % kConfigPorts);
    if (rng() & 1) {
      plat.bus.Out8(port, uint8_t(rng()));
    } else {
      plat.bus.In8(port);
    }
  }
  // The traffic leaves the address register in an arbitrary state, so the bytes are checked
  // through Config8 instead of the data window.
  EXPECT_EQ(space.Config8(kBridge, kVendorId), 0x86);
  EXPECT_EQ(space.Config8(kBridge, kClassCode + 2), 0x06);
  EXPECT_EQ(space.Config8(kHost, kDeviceId), 0x10);
}

// Deriving from PciSpace means the platform and its three functions exist before bios is
// constructed on them.
class PciBiosTest : public PciSpace {
 protected:
  explicit PciBiosTest(platform::PciBiosFaults faults = {}) : bios(plat, kDirectory, kCode, faults) {}
  // The entry is physical but the far call takes a linear address, hence the mapping. The
  // registers are passed by value: the call updates the copy, and the caller's set stays reusable
  // for the next call.
  Regs CallAt(uint32_t physical, Regs in) {
    platform::CallFar32(plat, platform::Vmm::kFlatCodeSelector, plat.vmm.MapPhysToLinear(physical, 1, 0), in);
    return in;
  }
  // What the arguments mean depends on the function: bx is the devfn for configuration access, di
  // the register, ecx a class code, device ID or value to write, dx the vendor and si the index of
  // the match wanted.
  Regs Pci(uint16_t function, uint16_t bx = 0, uint32_t ecx = 0, uint16_t di = 0, uint16_t dx = 0, uint16_t si = 0) {
    Regs in;
    in.eax = function;
    in.ebx = bx;
    in.ecx = ecx;
    in.edi = di;
    in.edx = dx;
    in.esi = si;
    return CallAt(bios.pci_entry(), in);
  }
  // Success needs both signals, carry clear and the status in AH.
  static bool Ok(const Regs& r) { return !r.carry() && r.ah() == platform::pcibios::kSuccessful; }

  platform::PciBios bios;
};

TEST_F(PciBiosTest, DirectoryIsAValidStructureThatNamesThePciService) {
  const auto d = plat.memory.PhysSpan(kDirectory, 16);
  // The sum wraps at 8 bits, and a valid directory makes all 16 bytes add up to 0.
  uint8_t sum = 0;
  for (uint8_t b : d) sum = uint8_t(sum + b);
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(platform::LoadLe32(&d[0]), platform::bios32::kSignature);
  EXPECT_EQ(platform::LoadLe32(&d[4]), kCode);
  EXPECT_EQ(d[9], 1) << "one paragraph";

  Regs in;
  in.eax = platform::bios32::kPciService;
  Regs r = CallAt(kCode, in);
  EXPECT_EQ(r.al(), platform::bios32::kServiceFound);
  // The service answers with a base in EBX and an offset in EDX; only their sum is checked, so how
  // the entry is split between them is free.
  EXPECT_EQ(r.ebx + r.edx, bios.pci_entry());
  in.eax = 0x4D4F4324;  // a service this BIOS does not have
  EXPECT_EQ(CallAt(kCode, in).al(), platform::bios32::kServiceNotPresent);
  in.eax = platform::bios32::kPciService;
  // EAX names the valid service again, so the nonzero EBX is the only reason for the refusal.
  in.ebx = 1;
  EXPECT_EQ(CallAt(kCode, in).al(), platform::bios32::kUnknownFunction);
  EXPECT_EQ(bios.directory_calls().size(), 3u);
}

TEST_F(PciBiosTest, FunctionsFindAndReachTheBridge) {
  const Regs present = Pci(platform::pcibios::kPresent);
  EXPECT_TRUE(Ok(present));
  EXPECT_EQ(present.edx, platform::pcibios::kPciSignature);

  const Regs by_class = Pci(platform::pcibios::kFindClassCode, 0, kIsaBridgeClass);
  ASSERT_TRUE(Ok(by_class));
  EXPECT_EQ(by_class.bx(), kBridge);
  // Index 1 asks for a second ISA bridge. Only one was added, so the search runs out and reports
  // it with carry set.
  const Regs second = Pci(platform::pcibios::kFindClassCode, 0, kIsaBridgeClass, 0, 0, 1);
  EXPECT_TRUE(second.carry());
  EXPECT_EQ(second.ah(), platform::pcibios::kDeviceNotFound);

  const Regs companion = Pci(platform::pcibios::kFindDevice, 0, 0x122E, 0, 0x8086);
  ASSERT_TRUE(Ok(companion));
  EXPECT_EQ(companion.bx(), kCompanion) << "function 1 of a multi-function device";
  EXPECT_EQ(Pci(platform::pcibios::kFindDevice, 0, 0x122E, 0, 0xFFFF).ah(), platform::pcibios::kBadVendorId);

  EXPECT_EQ(Pci(platform::pcibios::kReadConfigWord, kBridge, 0, kDeviceId).cx(), 0x2A00);
  // Register 1 is not aligned for a word.
  EXPECT_EQ(Pci(platform::pcibios::kReadConfigWord, kBridge, 0, 1).ah(), platform::pcibios::kBadRegisterNumber);
  EXPECT_EQ(Pci(platform::pcibios::kReadConfigDword, kBridge, 0, kRevisionId).ecx, 0x06010003u);
  EXPECT_TRUE(Ok(Pci(platform::pcibios::kWriteConfigByte, kBridge, 0x8B, kDmaRoute1)));
  EXPECT_EQ(Pci(platform::pcibios::kReadConfigByte, kBridge, 0, kDmaRoute1).cl(), 0x8B);
  // Confirms that the BIOS write reached the same space the ports use, not just a copy the BIOS
  // reads back.
  EXPECT_EQ(space.Config8(kBridge, kDmaRoute1), 0x8B);
  EXPECT_EQ(Pci(0xB1FF).ah(), platform::pcibios::kFuncNotSupported);
  // One call per Pci() above, failed and unsupported ones included: 1 present, 2 by class, 2 by
  // device, 5 configuration accesses and 1 unknown function.
  EXPECT_EQ(bios.calls().size(), 11u);
}

TEST_F(PciBiosTest, FarCallsOnlyLandOnFirmwareEntries) {
  Regs r;
  // A valid entry through the wrong selector; the calls after it use the right selector with
  // addresses that are not entries, the last one just below the 4 GB limit.
  EXPECT_THROW(platform::CallFar32(plat, 0x30, plat.vmm.MapPhysToLinear(kCode, 1, 0), r), std::logic_error);
  EXPECT_THROW(platform::CallFar32(plat, platform::Vmm::kFlatCodeSelector, plat.vmm.MapPhysToLinear(kCode + 1, 1, 0), r),
               std::logic_error);
  EXPECT_THROW(platform::CallFar32(plat, platform::Vmm::kFlatCodeSelector, 0x00001000, r), std::logic_error);
  EXPECT_THROW(platform::CallFar32(plat, platform::Vmm::kFlatCodeSelector, 0xFFFFFFFC, r), std::logic_error);
  EXPECT_TRUE(bios.directory_calls().empty());
}

struct FaultyBios : PciBiosTest {
  // Static because it runs in the initializer of the base class, before any part of the object
  // exists.
  static platform::PciBiosFaults Faults() {
    platform::PciBiosFaults f;
    f.bad_checksum = true;
    f.failing_function = platform::pcibios::kFindClassCode;
    return f;
  }
  FaultyBios() : PciBiosTest(Faults()) {}
};

TEST_F(FaultyBios, SwitchesBreakWhatTheySay) {
  uint8_t sum = 0;
  for (uint8_t b : plat.memory.PhysSpan(kDirectory, 16)) sum = uint8_t(sum + b);
  EXPECT_NE(sum, 0);
  // The same lookup succeeds without the fault, and kPresent below still works, so the switch
  // affects the named function and not the whole BIOS.
  const Regs r = Pci(platform::pcibios::kFindClassCode, 0, kIsaBridgeClass);
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ah(), platform::pcibios::kFuncNotSupported);
  EXPECT_TRUE(Ok(Pci(platform::pcibios::kPresent)));
}

}  // namespace
