// Discovery by every route with hostile firmware: the input builds the machine as the firmware
// left it — the configuration manager's device table, the PnP BIOS's device nodes and their
// resource data, the configuration the firmware programmed into the chip, a first-generation
// chip's registers, the BIOS32 directory, the PCI BIOS and the bridge on the bus — each from the
// standard one with the input's changes, and a SYSTEM.INI of the drivers' keys. The machine boots;
// whatever the driver found, DOS programs, API calls and power events then run through it.
// Boot must end calmly (the driver loaded or refused), and what follows must not fault.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_pc.h"
#include "hw/first_gen_port.h"
#include "machine/firmware.h"
#include "machine/pci.h"
#include "machine/standard_pc.h"
#include "platform/config_manager.h"
#include "platform/pnp_bios.h"

namespace {

namespace item = platform::pnp_item;
using machine::BootRoute;

constexpr int kMaxSteps = 48;
// Limits growth only: inserting or duplicating an entry is skipped once a table holds this many.
constexpr size_t kMaxDevices = 8;
constexpr size_t kMaxItems = 12;

// The index is drawn over the table's own length, so a repeated entry is proportionally more
// likely; Build relies on this for kGenerations. Exhausted input picks entry 0, since
// FuzzedDataProvider then returns the lower bound.
template <class T, size_t N>
T Pick(FuzzedDataProvider& in, const T (&table)[N]) {
  return table[in.ConsumeIntegralInRange<size_t>(0, N - 1)];
}

constexpr uint16_t kPorts[] = {0x220, 0x240, 0x530, 0x604, 0x608, 0xE80, 0xF40, 0x330, 0x300, 0x370,
                               0x388, 0x201, 0,     0x20,  0x80,  0xFFFF, 0xFFFE, 0x0004, 0xF86, 0xCF8};
constexpr uint32_t kIds[] = {machine::kChipAudioId,        machine::kChipGamePort2Id,
                             machine::kChipFirstGenAudioId, machine::kChipFirstGenPortId,
                             machine::kChipGamePortId,      platform::EisaId("PNP0C02"),
                             platform::EisaId("PNPB003"),   0,
                             0xFFFFFFFF};

// Half the draws come from the table, because a uniform 16-bit number would rarely hit a port the
// machine uses.
uint16_t ConsumePort(FuzzedDataProvider& in) {
  return in.ConsumeBool() ? Pick(in, kPorts) : in.ConsumeIntegral<uint16_t>();
}
// Three draws in four stay within the 16 interrupt lines; the rest can be any byte, such as 0xFF.
uint8_t ConsumeLine(FuzzedDataProvider& in) {
  return in.ConsumeIntegralInRange<int>(0, 3) ? in.ConsumeIntegralInRange<uint8_t>(0, 15)
                                              : in.ConsumeIntegral<uint8_t>();
}
// Like ConsumeLine, with the DMA channels 0 to 7 as the usual range.
uint8_t ConsumeChannel(FuzzedDataProvider& in) {
  return in.ConsumeIntegralInRange<int>(0, 3) ? in.ConsumeIntegralInRange<uint8_t>(0, 7)
                                              : in.ConsumeIntegral<uint8_t>();
}
uint32_t ConsumeId(FuzzedDataProvider& in) {
  return in.ConsumeBool() ? Pick(in, kIds) : in.ConsumeIntegral<uint32_t>();
}

// The resources, each the standard one or another.
machine::ChipResources ConsumeResources(FuzzedDataProvider& in) {
  machine::ChipResources r;
  // Half the inputs keep the standard resources whole. Otherwise each field has its own coin, so a
  // single odd value among standard ones is a common case. With the input used up the coins read
  // false and nothing changes.
  if (!in.ConsumeBool()) return r;
  if (in.ConsumeBool()) r.sb = ConsumePort(in);
  if (in.ConsumeBool()) r.wss = ConsumePort(in);
  if (in.ConsumeBool()) r.fm = ConsumePort(in);
  if (in.ConsumeBool()) r.mpu = ConsumePort(in);
  if (in.ConsumeBool()) r.control = ConsumePort(in);
  // Lines and channels as the builders take them, as bit numbers of a mask (a line from 16 up
  // is no line in the nodes); the raw bytes a table may hold come with the tables' changes.
  if (in.ConsumeBool()) r.wss_irq = in.ConsumeIntegralInRange<uint8_t>(0, 31);
  if (in.ConsumeBool()) r.second_irq = in.ConsumeIntegralInRange<uint8_t>(0, 31);
  if (in.ConsumeBool()) r.playback_dma = in.ConsumeIntegralInRange<uint8_t>(0, 31);
  if (in.ConsumeBool()) r.capture_dma = in.ConsumeIntegralInRange<uint8_t>(0, 31);
  if (in.ConsumeBool()) r.gameport = ConsumePort(in);
  return r;
}

// The list may be empty, and its values are drawn independently, so duplicates occur.
template <class T>
std::vector<T> ConsumeList(FuzzedDataProvider& in, size_t most, T (*one)(FuzzedDataProvider&)) {
  std::vector<T> list(in.ConsumeIntegralInRange<size_t>(0, most));
  for (T& v : list) v = one(in);
  return list;
}

// The configuration manager's table: the standard devices, then changes to them.
std::vector<platform::CmDevice> ConsumeCmDevices(FuzzedDataProvider& in, const machine::ChipResources& r) {
  static constexpr uint32_t kBusTypes[] = {platform::kCmBusIsaPnp, platform::kCmBusNone, 0x01, 0x02, 0x110, 0xFFFFFFFF};
  std::vector<platform::CmDevice> devices = machine::ChipCmDevices(r, Pick(in, kBusTypes));
  const int changes = in.ConsumeIntegralInRange<int>(0, 8);
  for (int i = 0; i < changes && in.remaining_bytes() > 0; ++i) {
    // An empty table has no index to draw, and size() - 1 would wrap around, so the position is
    // simply 0.
    const size_t at = devices.empty() ? 0 : in.ConsumeIntegralInRange<size_t>(0, devices.size() - 1);
    const int what = in.ConsumeIntegralInRange<int>(0, 8);
    // An empty table takes an insertion whatever change was drawn, which keeps devices[at] below
    // within bounds.
    if (devices.empty() || what == 0) {
      // The new device is value-initialized and goes in front of the one at `at`; later changes
      // may fill its fields.
      if (devices.size() < kMaxDevices) devices.insert(devices.begin() + long(std::min(at, devices.size())), {});
      continue;
    }
    platform::CmDevice& d = devices[at];
    switch (what) {
      case 1: d.bus_type = in.ConsumeBool() ? Pick(in, kBusTypes) : in.ConsumeIntegral<uint32_t>(); break;
      case 2: d.device_id = ConsumeId(in); break;
      case 3: d.io = ConsumeList<uint16_t>(in, 24, ConsumePort); break;
      case 4: d.irqs = ConsumeList<uint8_t>(in, 9, ConsumeLine); break;
      case 5: d.dmas = ConsumeList<uint8_t>(in, 9, ConsumeChannel); break;
      // The count is drawn apart from the io list, so the two can disagree: three ports may come
      // with a count of 24, of -1 or of an arbitrary integer.
      case 6: d.io_count = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-1, 24) : in.ConsumeIntegral<int>(); break;
      // d refers to a removed or shifted element after this, so nothing may use it before the next
      // pass fetches it again.
      case 7: devices.erase(devices.begin() + long(at)); break;
      default:
        // Appends a copy, giving two devices with the same contents. push_back accepts a reference
        // into its own vector even when it has to reallocate.
        if (devices.size() < kMaxDevices) devices.push_back(d);
        break;
    }
  }
  return devices;
}

// Resource data: items of every kind with values from the input, or raw bytes.
std::vector<uint8_t> ConsumeResourceData(FuzzedDataProvider& in) {
  // One input in six gets unstructured bytes; the other five get items that are mostly well
  // formed, which lets a parser go further into the data before it meets something odd.
  if (in.ConsumeIntegralInRange<int>(0, 5) == 0)
    return in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 96));
  std::vector<uint8_t> data;
  const size_t items = in.ConsumeIntegralInRange<size_t>(0, kMaxItems);
  for (size_t i = 0; i < items && in.remaining_bytes() > 0; ++i) {
    std::vector<uint8_t> one;
    switch (in.ConsumeIntegralInRange<int>(0, 11)) {
      case 0: one = item::Irq(in.ConsumeIntegral<uint16_t>()); break;
      case 1: one = item::IrqWithInfo(in.ConsumeIntegral<uint16_t>(), in.ConsumeIntegral<uint8_t>()); break;
      case 2: one = item::Dma(in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>()); break;
      case 3: one = item::StartDependent(); break;
      case 4: one = item::EndDependent(); break;
      // Half the time the range is a single fixed port. Otherwise both ends are drawn
      // independently, so the maximum can lie below the minimum.
      case 5: {
        const uint16_t min = ConsumePort(in);
        one = item::IoPort(min, in.ConsumeBool() ? min : ConsumePort(in), in.ConsumeIntegral<uint8_t>(),
                           in.ConsumeIntegral<uint8_t>());
        break;
      }
      case 6: one = item::FixedIo(ConsumePort(in), in.ConsumeIntegral<uint8_t>()); break;
      case 7: one = item::Vendor(in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 7))); break;
      case 8: one = item::Memory24(in.ConsumeIntegral<uint16_t>(), in.ConsumeIntegral<uint16_t>()); break;
      case 9: one = item::AnsiName(in.ConsumeRandomLengthString(24)); break;
      case 10: one = item::End(); break;
      default: {  // an item whose header says more or less than follows
        one = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 8));
        break;
      }
    }
    // Items are joined without checking their order, so a dependent block can be opened twice or
    // closed without having been opened.
    data.insert(data.end(), one.begin(), one.end());
  }
  // The end item is optional here, and one may already stand in the middle from the switch above,
  // so data can follow an end or lack one altogether.
  if (in.ConsumeBool()) {
    const auto end = item::End();
    data.insert(data.end(), end.begin(), end.end());
  }
  return data;
}

// The PnP BIOS's nodes: the standard ones, then changes to them.
std::vector<platform::PnpNode> ConsumeNodes(FuzzedDataProvider& in, const machine::ChipResources& r) {
  std::vector<platform::PnpNode> nodes = machine::ChipBiosNodes(r);
  const int changes = in.ConsumeIntegralInRange<int>(0, 8);
  for (int i = 0; i < changes && in.remaining_bytes() > 0; ++i) {
    const size_t at = nodes.empty() ? 0 : in.ConsumeIntegralInRange<size_t>(0, nodes.size() - 1);
    const int what = in.ConsumeIntegralInRange<int>(0, 7);
    if (nodes.empty() || what == 0) {
      if (nodes.size() < kMaxDevices) nodes.insert(nodes.begin() + long(std::min(at, nodes.size())), {});
      continue;
    }
    platform::PnpNode& n = nodes[at];
    switch (what) {
      case 1: n.product_id = ConsumeId(in); break;
      case 2:
        // A braced list evaluates its elements from left to right, so the three bytes are drawn in
        // a fixed order and an input replays the same way.
        n.class_code = {in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>()};
        break;
      case 3: n.attributes = in.ConsumeIntegral<uint16_t>(); break;
      case 4: n.resources = ConsumeResourceData(in); break;
      // The size is changed apart from the resource bytes and may lie slightly off or far away.
      // The conversion wraps: 2 resource bytes and an adjustment of -4 give 0xFFFE. It is computed
      // from the resources as they are now, and a later change 4 doesn't update it.
      case 5: n.size = in.ConsumeBool() ? uint16_t(n.resources.size() + in.ConsumeIntegralInRange<int>(-4, 20))
                                        : in.ConsumeIntegral<uint16_t>();
        break;
      case 6: nodes.erase(nodes.begin() + long(at)); break;
      default:
        if (nodes.size() < kMaxDevices) nodes.push_back(n);
        break;
    }
  }
  return nodes;
}

// Runs after the BIOS has been added, because it reads the structure's offset and changes the
// finished object.
void ConsumePnpFaults(FuzzedDataProvider& in, platform::PnpBios& bios) {
  if (in.ConsumeBool()) bios.failing_node = in.ConsumeIntegralInRange<uint8_t>(0, 9);
  const int overrides = in.ConsumeIntegralInRange<int>(0, 3);
  // Each override gives a node another successor. A node that names itself, or node 3 naming node
  // 1, turns the chain into a loop.
  for (int i = 0; i < overrides; ++i)
    bios.next_override[in.ConsumeIntegralInRange<uint8_t>(0, 9)] =
        in.ConsumeBool() ? in.ConsumeIntegralInRange<uint8_t>(0, 9) : in.ConsumeIntegral<uint8_t>();
  if (in.ConsumeBool()) {
    // Another structure that a scan meets first: a bad checksum or a length it does not have.
    const uint16_t offset = uint16_t(in.ConsumeIntegralInRange<uint16_t>(0, bios.structure_offset() / 16) * 16);
    // A draw that lands on the real structure's own offset is dropped, so that one isn't replaced.
    // With the structure at 0x1000 the candidates are the multiples of 16 from 0 to 0x1000.
    if (offset != bios.structure_offset())
      bios.WriteStructure(offset, in.ConsumeIntegral<uint8_t>(), in.ConsumeBool());
  }
}

// Starts from a named variant, which half the inputs keep unchanged. The faults come last because
// some are placed relative to s.code, which may have moved by then.
machine::PciSetup ConsumePciSetup(FuzzedDataProvider& in) {
  static constexpr machine::PciVariant kVariants[] = {
      machine::PciVariant::kAbsent,      machine::PciVariant::kNoIsaBridge,    machine::PciVariant::kPlain,
      machine::PciVariant::kExcludedDevice, machine::PciVariant::kOtherVendor, machine::PciVariant::kRestricted,
      machine::PciVariant::kRoute0InUse, machine::PciVariant::kRoute1InUse,    machine::PciVariant::kBothInUse};
  machine::PciSetup s = machine::PciVariantSetup(Pick(in, kVariants));
  if (!in.ConsumeBool()) return s;
  if (in.ConsumeBool()) s.bridge_device = in.ConsumeIntegral<uint16_t>();
  if (in.ConsumeBool()) s.bridge_revision = in.ConsumeIntegral<uint8_t>();
  if (in.ConsumeBool()) s.companion = in.ConsumeBool();
  if (in.ConsumeBool()) s.route0 = in.ConsumeIntegral<uint8_t>();
  if (in.ConsumeBool()) s.route1 = in.ConsumeIntegral<uint8_t>();
  // The directory and its code on other paragraphs below the PnP BIOS's segment, apart.
  if (in.ConsumeBool()) {
    s.directory = platform::bios32::kAreaBase + 16 * in.ConsumeIntegralInRange<uint32_t>(0, 0xFB0);
    // The code starts 16 to 1024 bytes after the directory, so they don't share a paragraph. The
    // highest start is 0xFB00 + 0x400 = 0xFF00 past kAreaBase, which keeps both starts within 64
    // KB.
    s.code = s.directory + 16 * in.ConsumeIntegralInRange<uint32_t>(1, 64);
  }
  platform::PciBiosFaults& f = s.faults;
  if (in.ConsumeBool()) f.bad_checksum = in.ConsumeBool();
  if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
    // The near choice runs from 16 bytes before the code to 16 bytes after its start, so it falls
    // just outside, on or just past the right address.
    f.directory_entry = in.ConsumeBool() ? s.code + in.ConsumeIntegralInRange<uint32_t>(0, 32) - 16
                                         : in.ConsumeIntegral<uint32_t>();
  }
  if (in.ConsumeBool()) f.no_pci_service = in.ConsumeBool();
  if (in.ConsumeIntegralInRange<int>(0, 3) == 0)
    f.service_base = in.ConsumeBool() ? s.code + in.ConsumeIntegralInRange<uint32_t>(0, 32) - 16
                                      : in.ConsumeIntegral<uint32_t>();
  if (in.ConsumeIntegralInRange<int>(0, 3) == 0)
    f.service_offset = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 32) : in.ConsumeIntegral<uint32_t>();
  if (in.ConsumeBool()) f.not_present = in.ConsumeBool();
  // Gives 0xB100 to 0xB10F: the PCI BIOS function prefix 0xB1 with a low byte that picks the
  // function.
  if (in.ConsumeBool()) f.failing_function = uint16_t(0xB100 | in.ConsumeIntegralInRange<uint8_t>(0, 0x0F));
  return s;
}

// The machine as the firmware left it by `route`.
std::unique_ptr<machine::Pc> Build(FuzzedDataProvider& in, BootRoute route, const std::string& ini) {
  auto pc = std::make_unique<machine::Pc>(ini);
  if (route == BootRoute::kFirstGen) {
    machine::PcControllers controllers = machine::AddPcControllers(*pc);
    hw::FirstGenPort* port = machine::AddFirstGenChip(*pc, nullptr, nullptr, &controllers);
    // What the registers hold before the driver: the reset values or what a former program left.
    for (uint8_t reg = hw::first_gen::kFirst; reg <= hw::first_gen::kLast; ++reg)
      if (in.ConsumeBool()) port->set_reg(reg, in.ConsumeIntegral<uint8_t>());
    // One input in sixteen takes the chip away after its registers have been filled.
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) port->set_absent(true);
  } else {
    // Generation 3 fills three of the eight entries, so it is the most frequent; 0 and 0xFF are
    // the extreme values.
    static constexpr uint8_t kGenerations[] = {3, 3, 3, 1, 2, 4, 0, 0xFF};
    const machine::ConfigModeChip chip = machine::AddConfigModeChip(*pc, Pick(in, kGenerations));
    // Drawn once and shared: the device table, the BIOS nodes and, for some inputs, the chip's own
    // configuration start from the same resources, so they agree unless a later draw changes one
    // of them.
    const machine::ChipResources tables = ConsumeResources(in);
    // The chip is configured as the tables say, otherwise, or (on the plug-and-play route) not at all.
    const bool configured = route != BootRoute::kIsaPnp || in.ConsumeBool();
    if (configured) {
      const machine::ChipResources programmed = in.ConsumeBool() ? tables : ConsumeResources(in);
      machine::ConfigureChip(*pc, *chip.pnp, programmed, in.ConsumeBool());
    }
    // The configuration manager is present on its own route, on half of the PnP BIOS inputs, and
    // not on the plug-and-play route.
    const bool cm = route == BootRoute::kConfigManager || (route == BootRoute::kPnpBios && in.ConsumeBool());
    if (cm) {
      platform::ConfigManager& manager = machine::AddConfigManager(*pc, ConsumeCmDevices(in, tables));
      // Each of these two behaviours is switched on for one input in eight, so most runs get past
      // them.
      manager.reports_version_zero = in.ConsumeIntegralInRange<int>(0, 7) == 0;
      manager.indexes_never_end = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    }
    // The BIOS is present on its own route and may accompany the configuration manager. Their
    // tables then come from the same resources but are changed separately, so they can contradict
    // each other.
    if (route == BootRoute::kPnpBios || (cm && in.ConsumeBool())) {
      // The offset is a multiple of 16, at most 0x7FF0.
      const uint16_t offset = in.ConsumeBool() ? 0x1000 : uint16_t(16 * in.ConsumeIntegralInRange<uint16_t>(0, 0x7FF));
      platform::PnpBios& bios = machine::AddPnpBios(*pc, ConsumeNodes(in, tables), offset);
      ConsumePnpFaults(in, bios);
    }
  }
  // PCI is independent of the route, so a first-generation machine can have it as well.
  if (in.ConsumeBool()) machine::AddPci(*pc, ConsumePciSetup(in));
  machine::AddDrivers(*pc);
  return pc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  static constexpr BootRoute kRoutes[] = {BootRoute::kConfigManager, BootRoute::kPnpBios, BootRoute::kIsaPnp,
                                          BootRoute::kFirstGen};
  const BootRoute route = Pick(in, kRoutes);
  // The order of draws is part of the input format: route, SYSTEM.INI, machine, then the steps.
  // Moving one changes what a saved input means.
  const std::string ini = in.ConsumeBool() ? qfm3fuzz::ConsumeSystemIni(in) : machine::DefaultSystemIni();
  qfm3fuzz::FuzzPc pc(Build(in, route, ini));
  if (!pc.booted()) __builtin_trap();  // the system VM is always made
  // A driver that refuses to load is an accepted outcome, unlike a machine that didn't boot, which
  // traps above.
  if (!pc.driver()) return 0;
  qfm3fuzz::Caller& sys = pc.caller(0);
  // Half the inputs have a wave stream running before the first DOS access, so the steps below
  // meet a driver already in use.
  if (in.ConsumeBool()) {
    pc.StartStream(sys, 22050, 3);
    pc.QueueBuffer(sys, 0, 1, 4096, 0, 1);
  }
  pc.CreateDosVm(in.ConsumeBool() ? machine::Ring3Client::Mode::Protected : machine::Ring3Client::Mode::V86);
  // Ends at 48 steps, at the end of the input or when TimeLeft says no, whichever comes first,
  // which bounds the cost of one input.
  for (int step = 0; step < kMaxSteps && in.remaining_bytes() > 0 && pc.TimeLeft(); ++step) {
    qfm3fuzz::Caller& c = pc.caller(in.ConsumeIntegral<uint8_t>());
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
      case 0: pc.SbProgram(in, c); break;
      case 1: pc.MpuProgram(in, c); break;
      case 2: pc.PowerStep(in, c); break;
      case 3: pc.Run(in.ConsumeIntegralInRange<uint64_t>(1, 20000)); break;
      case 4: {
        // Three registers come from the input; the others stay zero from the initializer.
        platform::ClientRegs r{};
        r.eax = qfm3fuzz::ConsumeRegister(in, pc, c);
        r.ebx = qfm3fuzz::ConsumeRegister(in, pc, c);
        r.ecx = qfm3fuzz::ConsumeRegister(in, pc, c);
        pc.Call(c, in.ConsumeIntegralInRange<uint16_t>(0, 63), r);
        break;
      }
      // Values 5 to 7 arrive here, so three steps in eight are single port accesses.
      default: pc.DosPortAccess(in, c.vm); break;
    }
  }
  // Lets simulated time pass once more, so that work started by the last steps can run before the
  // machine is destroyed.
  pc.Run(5000);
  return 0;
}
