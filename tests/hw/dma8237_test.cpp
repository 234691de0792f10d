// The 8237A pair through its ports and its device side: the flip-flop, positions read
// mid-transfer, terminal count and auto-initialize, word channels and their 128 KB page.
#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <random>
#include <vector>

#include "hw/dma8237.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/port_bus.h"

namespace {

using hw::Dma8237Pair;

struct DmaRig {
  platform::Platform plat{16u << 20};
  Dma8237Pair dma{plat.bus, plat.memory};

  DmaRig() {
    // What the BIOS leaves: channel 4 in cascade mode, unmasked.
    Out(0xD6, 0xC0);
    Out(0xD4, 0x00);
  }
  void Out(uint16_t port, uint8_t v) { plat.bus.Out8(port, v); }
  uint8_t In(uint16_t port) { return plat.bus.In8(port); }

  // Programs a channel the way a driver does: mode, address, page, count (units - 1), unmask.
  void Program(int ch, uint32_t phys, uint32_t units, uint8_t mode_bits) {
    const bool word = ch >= 4;
    const int n = ch & 3;
    const uint16_t reg_step = word ? 2 : 1;
    const uint16_t base = word ? 0xC0 : 0x00;
    const uint16_t addr_port = uint16_t(base + reg_step * 2 * n);
    const uint16_t count_port = uint16_t(addr_port + reg_step);
    const uint16_t ctl = word ? 0xD0 : 0x08;
    const uint32_t address = word ? phys >> 1 : phys;
    Out(uint16_t(ctl + (word ? 0x06 : 0x03)), uint8_t(mode_bits | n));  // mode
    Out(uint16_t(ctl + (word ? 0x08 : 0x04)), 0);                       // flip-flop
    Out(addr_port, uint8_t(address)), Out(addr_port, uint8_t(address >> 8));
    Out(hw::dma::kPagePort[ch], uint8_t(phys >> 16));
    Out(uint16_t(ctl + (word ? 0x08 : 0x04)), 0);
    Out(count_port, uint8_t(units - 1)), Out(count_port, uint8_t((units - 1) >> 8));
    Out(uint16_t(ctl + (word ? 0x04 : 0x02)), uint8_t(n));  // unmask
  }
  // Current address and count as a driver reads them: clear the flip-flop, low then high.
  std::pair<uint16_t, uint16_t> ReadBack(int ch) {
    const bool word = ch >= 4;
    const int n = ch & 3;
    const uint16_t addr_port = uint16_t(word ? 0xC0 + 4 * n : 2 * n);
    const uint16_t count_port = uint16_t(addr_port + (word ? 2 : 1));
    Out(word ? 0xD8 : 0x0C, 0);
    const uint16_t a = uint16_t(In(addr_port) | (In(addr_port) << 8));
    const uint16_t c = uint16_t(In(count_port) | (In(count_port) << 8));
    return {a, c};
  }
  void FillPhys(uint32_t phys, uint32_t len) {
    for (uint32_t i = 0; i < len; ++i) plat.memory.WritePhys8(phys + i, uint8_t(i * 7 + 1));
  }
};

constexpr uint8_t kReadAutoInit = 0x18;  // demand, increment, auto-initialize, memory to device
constexpr uint8_t kReadSingle = 0x48;
constexpr uint8_t kWriteSingle = 0x44;

TEST(Dma8237, FlipFlopOrdersTheBytesAndIsClearedByItsPort) {
  DmaRig r;
  r.Out(0x0C, 0);
  r.Out(0x02, 0x34);
  r.Out(0x02, 0x12);
  EXPECT_EQ(r.dma.base_address(1), 0x1234);
  EXPECT_EQ(r.dma.current_address(1), 0x1234);
  r.Out(0x02, 0x78);  // the flip-flop is back on the low byte
  EXPECT_EQ(r.dma.base_address(1), 0x1278);
  r.Out(0x0C, 0);  // now low byte next, though one byte was written
  EXPECT_EQ(r.In(0x02), 0x78);
  EXPECT_EQ(r.In(0x02), 0x12);
  // The second controller ignores address line 0: 0xC5 is 0xC4.
  r.Out(0xD8, 0);
  r.Out(0xC5, 0xCD), r.Out(0xC4, 0xAB);
  EXPECT_EQ(r.dma.base_address(5), 0xABCD);
}

TEST(Dma8237, PositionReadMidTransferIsTheNextAddress) {
  DmaRig r;
  r.FillPhys(0x12E000, 0x100);
  r.Program(1, 0x12E000, 0x0E80, kReadAutoInit);
  std::vector<uint8_t> got(10);
  const auto t = r.dma.FromMemory(1, got.data(), 10);
  EXPECT_EQ(t.units, 10u);
  EXPECT_EQ(t.terminal_counts, 0u);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(got[i], uint8_t(i * 7 + 1));
  const auto [address, count] = r.ReadBack(1);
  EXPECT_EQ(address, 0xE00A);
  EXPECT_EQ(count, 0x0E7F - 10);
}

TEST(Dma8237, AutoInitReloadsAtTerminalCountAndTheStatusBitClearsOnRead) {
  DmaRig r;
  r.FillPhys(0x20000, 0x40);
  r.Program(3, 0x20000, 0x20, kReadAutoInit);
  std::vector<uint8_t> got(0x28);
  const auto t = r.dma.FromMemory(3, got.data(), 0x28);
  EXPECT_EQ(t.units, 0x28u);
  EXPECT_EQ(t.terminal_counts, 1u);
  EXPECT_EQ(got[0x20], got[0]);  // after the reload it reads the buffer's start again
  EXPECT_EQ(r.ReadBack(3), std::make_pair(uint16_t(0x0008), uint16_t(0x1F - 8)));
  EXPECT_EQ(r.In(0x08) & 0x0F, 0x08);
  EXPECT_EQ(r.In(0x08) & 0x0F, 0x00);
  EXPECT_FALSE(r.dma.masked(3));
}

TEST(Dma8237, SingleCycleMasksItselfAtTerminalCount) {
  DmaRig r;
  r.Program(1, 0x30000, 4, kReadSingle);
  std::vector<uint8_t> got(8);
  const auto t = r.dma.FromMemory(1, got.data(), 8);
  EXPECT_EQ(t.units, 4u);
  EXPECT_EQ(t.terminal_counts, 1u);
  EXPECT_TRUE(r.dma.masked(1));
  EXPECT_EQ(r.dma.FromMemory(1, got.data(), 1).units, 0u);
  // The count register has rolled over to 0xFFFF, the address stays past the block.
  EXPECT_EQ(r.ReadBack(1), std::make_pair(uint16_t(0x0004), uint16_t(0xFFFF)));
}

TEST(Dma8237, WordChannelWrapsInsideIts128KbPageWithoutCarry) {
  DmaRig r;
  // Page 0x13: bit 0 is ignored, the page is 0x120000-0x13FFFF; start at its last two words.
  const uint32_t phys = 0x13FFFC;
  r.FillPhys(0x13FFFC, 4);
  r.FillPhys(0x120000, 4);
  r.Program(5, phys, 8, kReadAutoInit);
  EXPECT_EQ(r.dma.page(5), 0x13);
  EXPECT_EQ(r.dma.NextPhysical(5), 0x13FFFCu);
  std::vector<uint8_t> got(8);
  const auto t = r.dma.FromMemory(5, got.data(), 4);
  EXPECT_EQ(t.units, 4u);
  const std::vector<uint8_t> want = {r.plat.memory.ReadPhys8(0x13FFFC), r.plat.memory.ReadPhys8(0x13FFFD),
                                     r.plat.memory.ReadPhys8(0x13FFFE), r.plat.memory.ReadPhys8(0x13FFFF),
                                     r.plat.memory.ReadPhys8(0x120000), r.plat.memory.ReadPhys8(0x120001),
                                     r.plat.memory.ReadPhys8(0x120002), r.plat.memory.ReadPhys8(0x120003)};
  EXPECT_EQ(got, want);
  EXPECT_EQ(r.dma.NextPhysical(5), 0x120004u);  // wrapped to the page's start, page unchanged
  EXPECT_EQ(r.dma.page(5), 0x13);
  EXPECT_EQ(r.ReadBack(5).first, 0x0002);
}

TEST(Dma8237, DescendingAddressesAndTransfersIntoMemory) {
  DmaRig r;
  r.Program(2, 0x40003, 4, kWriteSingle | 0x20);
  const uint8_t in[] = {1, 2, 3, 4};
  EXPECT_EQ(r.dma.ToMemory(2, in, 4).units, 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(r.plat.memory.ReadPhys8(0x40003 - i), in[i]);
  EXPECT_EQ(r.dma.current_address(2), 0xFFFF);
  EXPECT_EQ(r.dma.guest_errors(), 0u);
}

TEST(Dma8237, ADirectionThatDisagreesWithTheModeCountsButMovesNothing) {
  DmaRig r;
  r.plat.memory.WritePhys8(0x50000, 0x5A);
  r.Program(1, 0x50000, 4, kReadSingle);
  const uint8_t in[] = {9, 9};
  EXPECT_EQ(r.dma.ToMemory(1, in, 2).units, 2u);
  EXPECT_EQ(r.plat.memory.ReadPhys8(0x50000), 0x5A);
  EXPECT_EQ(r.dma.guest_errors(), 1u);
}

TEST(Dma8237, ChannelsStopWhenMaskedDisabledOrCutFromTheCascade) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    bool transfers;
  };
  const Case cases[] = {
      {"programmed and unmasked", {}, true},
      {"single mask set", {{0x0A, 0x05}}, false},
      {"all-mask register", {{0x0F, 0x02}}, false},
      {"master clear masks all", {{0x0D, 0}}, false},
      {"clear-mask register after master clear", {{0x0D, 0}, {0x0E, 0}}, true},
      {"controller disabled", {{0x08, 0x04}}, false},
      {"channel 4 masked", {{0xD4, 0x04}}, false},
      {"second controller disabled", {{0xD0, 0x04}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DmaRig r;
    r.Program(1, 0x60000, 16, kReadAutoInit);
    for (auto [port, v] : c.writes) r.Out(port, v);
    uint8_t b[4];
    EXPECT_EQ(r.dma.FromMemory(1, b, 4).units, c.transfers ? 4u : 0u);
  }
}

struct CountingClient : hw::DmaClient {
  void CatchUp() override { ++calls; }
  int calls = 0;
};

TEST(Dma8237, EveryPortAccessFirstBringsTheDevicesUpToTime) {
  DmaRig r;
  CountingClient client;
  r.dma.AddClient(&client);
  r.In(0x02);
  r.Out(0x0A, 0x05);
  r.In(0x83);
  r.In(0xC4);
  EXPECT_EQ(client.calls, 4);
  r.In(0x80);  // not a DMA port
  EXPECT_EQ(client.calls, 4);
  r.dma.RemoveClient(&client);
}

TEST(Dma8237, PageRegistersAndTheRequestBitsInTheStatus) {
  DmaRig r;
  const uint16_t ports[] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};
  for (int ch = 0; ch < 8; ++ch) r.Out(ports[ch], uint8_t(0x10 + ch));
  for (int ch = 0; ch < 8; ++ch) {
    EXPECT_EQ(r.dma.page(ch), 0x10 + ch);
    EXPECT_EQ(r.In(ports[ch]), 0x10 + ch);
  }
  r.dma.SetRequest(6, true);
  EXPECT_EQ(r.In(0xD0), 0x40);
  EXPECT_EQ(r.In(0x0D), 0x00);  // temporary register
  EXPECT_EQ(r.In(0x0B), 0xFF);  // write-only
}

TEST(Dma8237, RandomTrafficThenResetLeavesEveryChannelClearAndProgrammingReadsBack) {
  DmaRig r;
  std::mt19937 rng(8237);
  std::vector<uint8_t> buf(512);
  for (int i = 0; i < 20000; ++i) {
    const uint32_t pick = rng() % 3;
    const uint16_t port = pick == 0   ? uint16_t(rng() % 16)
                          : pick == 1 ? uint16_t(0xC0 + rng() % 32)
                                      : uint16_t(0x81 + rng() % 15);
    if (rng() % 3) {
      r.Out(port, uint8_t(rng()));
    } else {
      r.In(port);
    }
    const int ch = int(rng() % 8);
    const uint32_t units = rng() % (buf.size() / 2);
    if (rng() % 2) {
      r.dma.FromMemory(ch, buf.data(), units);
    } else {
      r.dma.ToMemory(ch, buf.data(), units);
    }
  }
  // Whatever the traffic left, the reset also has a terminal count, a disabled controller and a
  // flip-flop on the high byte to clear.
  r.Out(0x08, 0x00), r.Out(0xD0, 0x00), r.Out(0xD6, 0xC0), r.Out(0xD4, 0x00);
  r.Program(1, 0x2000, 1, kReadSingle);
  ASSERT_EQ(r.dma.FromMemory(1, buf.data(), 1).terminal_counts, 1u);
  r.Out(0x08, 0x04);
  r.Out(0x0C, 0), r.Out(0x00, 0x12);

  // Power-on: every channel masked and cleared, both controllers enabled with the flip-flop on
  // the low byte, no terminal count or request, no guest error.
  r.dma.PowerOnReset();
  EXPECT_EQ(r.dma.command(0), 0x00);
  EXPECT_EQ(r.dma.command(1), 0x00);
  r.Out(0x00, 0x34);
  EXPECT_EQ(r.dma.base_address(0), 0x0034);  // the low byte
  r.Out(0x00, 0x00), r.Out(0x00, 0x00);       // high, low: channel 0 back at 0
  EXPECT_EQ(r.In(0x08), 0x00);
  EXPECT_EQ(r.In(0xD0), 0x00);
  for (int ch = 0; ch < 8; ++ch) {
    EXPECT_TRUE(r.dma.masked(ch)) << ch;
    EXPECT_EQ(r.dma.mode(ch), 0) << ch;
    EXPECT_EQ(r.In(hw::dma::kPagePort[ch]), 0) << ch;
    EXPECT_EQ(r.ReadBack(ch), (std::pair<uint16_t, uint16_t>{0, 0})) << ch;
  }
  EXPECT_EQ(r.dma.guest_errors(), 0u);

  // Then channels programmed as a driver does: each reads back its own address, count, page and
  // mode, and programming one leaves the others as they were.
  r.Out(0xD6, 0xC0), r.Out(0xD4, 0x00);
  struct Programmed {
    uint16_t address = 0, count = 0;
    uint8_t page = 0, mode = 0;
  };
  std::array<Programmed, 8> want{};
  const int channels[] = {0, 1, 2, 3, 5, 6, 7};
  const uint8_t modes[] = {kReadSingle, kWriteSingle, kReadAutoInit, 0x14 /* write, auto-initialize */};
  const auto expect_all = [&](int step) {
    for (int ch : channels) {
      const Programmed& w = want[ch];
      EXPECT_EQ(r.ReadBack(ch), (std::pair<uint16_t, uint16_t>{w.address, w.count})) << ch << " step " << step;
      EXPECT_EQ(r.In(hw::dma::kPagePort[ch]), w.page) << ch << " step " << step;
      EXPECT_EQ(r.dma.mode(ch), w.mode) << ch << " step " << step;
      EXPECT_EQ(r.dma.masked(ch), w.mode == 0) << ch << " step " << step;
    }
  };
  for (int step = 1; step <= 2000; ++step) {
    const int ch = channels[rng() % std::size(channels)];
    const uint32_t phys = (rng() % (16u << 20)) & (ch >= 4 ? ~1u : ~0u);
    const uint32_t units = 1 + rng() % 0x10000;
    const uint8_t mode = modes[rng() % std::size(modes)];
    r.Program(ch, phys, units, mode);
    want[ch] = {uint16_t(ch >= 4 ? phys >> 1 : phys), uint16_t(units - 1), uint8_t(phys >> 16), mode};
    if (step % 200 == 0) expect_all(step);
  }
  EXPECT_EQ(r.dma.guest_errors(), 0u);
}

}  // namespace
