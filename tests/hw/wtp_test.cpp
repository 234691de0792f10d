// The wavetable processor's byte protocol as its driver speaks it: framed requests and their
// replies, sleep and the two-step wake, the state save and the escaped restore, and its faults.
#include "hw/wtp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/bare_pc.h"

namespace {

constexpr uint16_t kFm = 0x388, kData = kFm + 6, kStatus = kFm + 7;

class WtpTest : public testing::Test {
 protected:
  // Sends the bytes back to back without polling for ready.
  void Send(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) bus.Out8(kData, b);
  }
  // Reads while the status shows a byte, at most `limit`.
  std::vector<uint8_t> Drain(size_t limit = 10000) {
    // The limit ends the loop even when the status never stops showing a byte, as with the endless
    // stream.
    std::vector<uint8_t> out;
    while (out.size() < limit && (bus.In8(kStatus) & hw::wtp::kStatusAvailable)) out.push_back(bus.In8(kData));
    return out;
  }
  // Declaration order matters: the bus reference binds into pc, and wtp is built on that bus.
  rig::BarePc pc;
  platform::PortBus& bus = pc.plat.bus;
  hw::Wtp wtp{bus, kFm};
};

TEST_F(WtpTest, FramedRequestsGetTheirReplies) {
  // The last byte, 0x0E, is the check byte: the ten bytes add up to 0x280, whose low seven bits
  // are zero.
  const uint8_t id[] = {'W', 'T', 'P', '_', 'Q', 'F', 'M', '4', 0x00, 0x0E};
  // A reply opens with 0x80 plus the number of bytes after it, check byte included: 0x84 leads 2,
  // 0, 0, 0x7E. The check byte brings the low seven bits of the sum after the lead byte to zero,
  // as 2 + 0x7E = 0x80. Requests use the same check: 0x01 + 0x7F = 0x80.
  struct Case {
    std::vector<uint8_t> request;
    std::vector<uint8_t> reply;
  } cases[] = {
      {{0x80, 0x00, 0x00}, {0x8A, id[0], id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9]}},
      {{0x80, 0x01, 0x7F}, {0x84, 2, 0, 0, 0x7E}},
      {{0x80, 0x02, 0x7E}, {0x85, 0x00, 0x01, 0x00, 0x00, 0x7F}},
      {{0x80, 0x01, 0x00}, {}},  // a wrong check byte: no reply
      {{0x80, 0x03, 0x7D}, {}},  // no such command
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.request));
    // One device serves the cases in turn, so a rejected frame must leave it ready for the next.
    EXPECT_EQ(bus.In8(kStatus) & hw::wtp::kStatusReady, hw::wtp::kStatusReady);
    Send(c.request);
    EXPECT_EQ(Drain(), c.reply);
  }
}

TEST_F(WtpTest, VersionReplyFollowsTheVersionSet) {
  wtp.set_version({1, 2, 4});
  Send({0x80, 0x01, 0x7F});
  // 1 + 2 + 4 = 7, and 7 + 0x79 = 0x80.
  EXPECT_EQ(Drain(), (std::vector<uint8_t>{0x84, 1, 2, 4, 0x79}));
}

TEST_F(WtpTest, SleepsUntilTheControlPairWakesIt) {
  Send({0xFD});
  EXPECT_TRUE(wtp.asleep());
  EXPECT_EQ(bus.In8(kStatus), 0);
  Send({0x80, 0x00, 0x00});
  EXPECT_TRUE(Drain().empty());
  bus.Out8(kStatus, 0x05);  // the second half alone does not wake it
  EXPECT_TRUE(wtp.asleep());
  bus.Out8(kStatus, 0x85);
  bus.Out8(kStatus, 0x05);
  EXPECT_FALSE(wtp.asleep());
  EXPECT_EQ(wtp.controls(), (std::vector<uint8_t>{0x05, 0x85, 0x05}));
  Send({0x80, 0x01, 0x7F});
  // Five bytes are the version reply alone, so the identity request sent during sleep was dropped,
  // not held back until the wake.
  EXPECT_EQ(Drain().size(), 5u);
}

TEST_F(WtpTest, StateSaveIsLengthDataAndAChecksumThatZeroesTheSum) {
  wtp.set_state({0x01, 0x90, 0x7E});
  Send({0xE0});
  const auto reply = Drain();
  // After the 0xFF marker come the length, low byte first, the data and the checksum. This sum
  // uses all eight bits: 3 + 0x01 + 0x90 + 0x7E = 0x112, so the checksum is 0xEE.
  ASSERT_EQ(reply, (std::vector<uint8_t>{0xFF, 0x03, 0x00, 0x01, 0x90, 0x7E, uint8_t(-(3 + 0x01 + 0x90 + 0x7E))}));
}

TEST_F(WtpTest, FullSizeStateSaveByDefault) {
  Send({0xE0});
  const auto reply = Drain(5000);
  ASSERT_EQ(reply.size(), 1 + 2 + hw::wtp::kStateSize + 1);
  EXPECT_EQ(reply[1] | (reply[2] << 8), int(hw::wtp::kStateSize));
  uint8_t sum = 0;
  // Starts at 1 because the 0xFF marker is not part of the sum.
  for (size_t i = 1; i < reply.size(); ++i) sum = uint8_t(sum + reply[i]);
  EXPECT_EQ(sum, 0);
}

TEST_F(WtpTest, AnnouncedLengthSwitchChangesTheSaveReply) {
  wtp.set_state({0x11});
  wtp.set_announced_length(2);
  Send({0xE0});
  // One byte of state under an announced length of 2 is padded with a zero, and the checksum
  // covers the announced length.
  EXPECT_EQ(Drain(), (std::vector<uint8_t>{0xFF, 0x02, 0x00, 0x11, 0x00, uint8_t(-(2 + 0x11))}));
}

TEST_F(WtpTest, EscapedRestoreReplacesTheStateOnlyWithTheRightCheckByte) {
  // 0x7F adds 0x80 to the byte after it and 0x7E passes the next byte through, so 7F 10, 7E 7E and
  // 7F 7F decode to 0x90, 0x7E and 0xFF. The check byte covers the escaped bytes as sent: they add
  // up to 0x28A, which gives 0x76.
  struct Case {
    std::vector<uint8_t> stream;  // after 0xE1 0x00
    bool taken;
  } cases[] = {
      {{0x01, 0x7F, 0x10, 0x7E, 0x7E, 0x7F, 0x7F, uint8_t(-(0x01 + 0x7F + 0x10 + 0x7E + 0x7E + 0x7F + 0x7F) & 0x7F)},
       true},
      {{0x01, 0x7F, 0x10, 0x7E, 0x7E, 0x7F, 0x7F, 0x00}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.taken);
    // The stream carries no length of its own; its four decoded bytes match the four-byte state
    // set here. The zeros also show whether a refused restore changed anything.
    wtp.set_state({0, 0, 0, 0});
    const uint32_t before = wtp.restores();
    Send({0xE1, 0x00});
    Send(c.stream);
    EXPECT_EQ(wtp.restores() - before, c.taken ? 1u : 0u);
    EXPECT_EQ(wtp.state(), c.taken ? (std::vector<uint8_t>{0x01, 0x90, 0x7E, 0xFF}) : std::vector<uint8_t>(4, 0));
  }
}

TEST_F(WtpTest, AbsentFloatsAndLogsNothing) {
  wtp.set_absent(true);
  EXPECT_EQ(bus.In8(kStatus), 0xFF);
  Send({0x80, 0x00, 0x00});
  bus.Out8(kStatus, 0x85);
  EXPECT_TRUE(wtp.received().empty());
  EXPECT_TRUE(wtp.controls().empty());
}

TEST_F(WtpTest, EndlessStreamAlwaysHasAByte) {
  wtp.set_endless_stream(true);
  // Nothing was requested, and the explicit limit is what ends this read.
  EXPECT_EQ(Drain(40000).size(), 40000u);
}

TEST_F(WtpTest, DecodesAtTheFmBaseItIsMovedTo) {
  wtp.MoveTo(0x390);
  EXPECT_EQ(bus.In8(kStatus), 0xFF);
  bus.Out8(0x396, 0xFD);
  EXPECT_TRUE(wtp.asleep());
  wtp.PowerOnReset();
  EXPECT_FALSE(wtp.asleep());
  // The reset wakes the device but leaves it at the base it was moved to.
  EXPECT_EQ(bus.In8(0x397) & hw::wtp::kStatusReady, hw::wtp::kStatusReady);
}

}  // namespace
