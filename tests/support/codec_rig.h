// A booted PC with a later-generation chip whose codec, 8259 and 8237 models sit where the
// plug-and-play configuration put them, and taps that record the writes the driver makes to
// the codec's and the 8237's ports.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/port_bus.h"
#include "tests/support/machine_rig.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/instance.h"

namespace codectest {

using vqfm3cv::DeviceInstance;
using vqfm3cv::Vqfm3cv;

// Shares ports with a device: sees every write, answers no read.
class WriteTap : public platform::PortDevice {
 public:
  explicit WriteTap(uint16_t base) : base_(base) {}
  uint8_t Read(uint16_t) override { return 0xFF; }
  void Write(uint16_t offset, uint8_t value) override { writes.push_back({uint16_t(base_ + offset), value}); }
  bool ClaimsRead(uint16_t) override { return false; }
  std::vector<std::pair<uint16_t, uint8_t>> writes;

 private:
  uint16_t base_;
};

// A codec data write and the index register as it was written for it (flag bits included).
struct RegWrite {
  uint8_t index;
  uint8_t value;
  bool operator==(const RegWrite&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const RegWrite& w) {
  return os << "{0x" << std::hex << int(w.index) << ", 0x" << int(w.value) << std::dec << "}";
}

class CodecRig : public testing::Test {
 protected:
  void Boot(const std::string& driver_keys = "", uint8_t generation = 3) {
    if (machine_) TearDown();
    codec_tap.reset(), dma_tap.reset();
    rig::MachineOptions options;
    options.system_ini = "[QFM3CV.DRV]\n" + driver_keys + "[TAVREN]\n";
    options.generation = generation;
    machine_ = std::make_unique<rig::MachineRig>(options);
    pc = &machine_->pc();
    controllers = machine_->controllers();
    chip = machine_->chip();
    d = &machine_->hardware();
    ASSERT_NE(d->core.CurrentInstance, 0u);
  }
  void TearDown() override {
    if (!machine_) return;
    if (codec_tap) pc->plat().bus.Detach(codec_tap.get());
    if (dma_tap) pc->plat().bus.Detach(dma_tap.get());
    machine_.reset();
    pc = nullptr;
    chip = {};
  }

  DeviceInstance& Inst() { return d->Instance(d->core.CurrentInstance); }
  uint32_t instance() { return d->core.CurrentInstance; }
  uint16_t base() { return Inst().WssBase; }
  hw::Codec& codec() { return *chip.codec; }
  hw::Dma8237Pair& dma() { return *controllers.dma; }

  void TapCodec() {
    codec_tap = std::make_unique<WriteTap>(base());
    pc->plat().bus.Attach(base(), 8, codec_tap.get());
  }
  // The 8237 ports a driver writes: both controllers and the page registers.
  void TapDma() {
    dma_tap = std::make_unique<WriteTap>(0);
    pc->plat().bus.Attach(0, 0xE0, dma_tap.get());
  }
  std::vector<std::pair<uint16_t, uint8_t>> DmaWrites() {
    std::vector<std::pair<uint16_t, uint8_t>> out;
    for (const auto& w : dma_tap->writes)
      if (w.first < 0x10 || (w.first >= 0x81 && w.first <= 0x8F) || w.first >= 0xC0) out.push_back(w);
    return out;
  }
  // Data writes since the tap, each with the index written before it.
  std::vector<RegWrite> RegWrites() {
    std::vector<RegWrite> out;
    uint8_t index = 0;
    for (const auto& [port, value] : codec_tap->writes) {
      if (port == base() + 4) index = value;
      if (port == base() + 5) out.push_back({index, value});
    }
    return out;
  }
  // Index-register writes that carried no data access (the flag routines').
  size_t IndexWrites(uint8_t value) {
    size_t n = 0;
    for (const auto& [port, v] : codec_tap->writes) n += port == base() + 4 && v == value;
    return n;
  }
  void ClearTaps() {
    if (codec_tap) codec_tap->writes.clear();
    if (dma_tap) dma_tap->writes.clear();
  }
  uint64_t Accesses() { return pc->plat().bus.accesses(); }

  std::unique_ptr<rig::MachineRig> machine_;
  machine::Pc* pc = nullptr;
  machine::PcControllers controllers{};
  machine::ConfigModeChip chip{};
  Vqfm3cv* d = nullptr;
  std::unique_ptr<WriteTap> codec_tap, dma_tap;
};

}  // namespace codectest
