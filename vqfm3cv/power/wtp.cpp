/*
 * Talks to the wavetable processor one byte at a time, polling the status port before each
 * transfer. Requests go out through SendByte, replies come back through ReadByte, and each layer
 * passes a failure up as false or an empty optional. Detection sets the port base, the presence
 * flag and the generation in d.power, which the later calls rely on. A saved state may be restored
 * only while WtpStateInvalid is clear.
 */
#include "vqfm3cv/power/wtp.h"

#include <array>
#include <optional>

#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/helpers.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/power/power.h"
#include "vqfm3cv/power/power_state.h"

namespace vqfm3cv {
namespace {

constexpr uint16_t kData = 6, kStatus = 7;
constexpr uint8_t kAvailable = 0x01, kBusy = 0x02, kReady = 0x04;
constexpr uint8_t kSleep = 0xFD, kSave = 0xE0, kRestore = 0xE1, kSaveReply = 0xFF;
constexpr uint8_t kIdentify = 0x00, kVersion = 0x01, kStatusRequest = 0x02;
constexpr int kNotBusyPolls = 100, kStatusPolls = 60000, kDrainLimit = 32000;

constexpr std::array<uint8_t, 10> kIdentityReply = {'W', 'T', 'P', '_', 'Q', 'F', 'M', '4', 0x00, 0x0E};
struct VersionRow {
  uint8_t triple[3];
  uint8_t generation;
};
constexpr VersionRow kVersionTable[] = {{{1, 2, 2}, 1}, {{1, 2, 3}, 2}, {{1, 2, 4}, 3}, {{2, 0, 0}, 4}};

uint8_t Status(Vqfm3cv& d) { return d.In8(uint16_t(d.power.WtpPortBase + kStatus)); }

// Polls up to 100 times with 1 ms between polls, so a stuck processor costs about 100 ms per byte.
bool WaitNotBusy(Vqfm3cv& d) {
  for (int i = 0; i < kNotBusyPolls; ++i) {
    if (!(Status(d) & kBusy)) return true;
    DelayMs(d, 1);
  }
  return false;
}

bool SendByte(Vqfm3cv& d, uint8_t b) {
  if (!WaitNotBusy(d)) return false;
  d.Out8(uint16_t(d.power.WtpPortBase + kData), b);
  return true;
}

void WriteControl(Vqfm3cv& d, uint8_t b) { d.Out8(uint16_t(d.power.WtpPortBase + kStatus), b); }

// Waits for ready, then for a byte to be available, then for not busy. Both polling loops are
// bounded by count, and running out gives an empty result.
std::optional<uint8_t> ReadByte(Vqfm3cv& d) {
  int i = 0;
  while (i < kStatusPolls && !(Status(d) & kReady)) ++i;
  if (i == kStatusPolls) return std::nullopt;
  bool available = false;
  for (i = 0; i < kStatusPolls; ++i) {
    const uint8_t s = Status(d);
    // Ready dropping while no byte has come means the reply is over, so there is no point in
    // polling on.
    if (!(s & kReady)) return std::nullopt;
    if (s & kAvailable) {
      available = true;
      break;
    }
  }
  if (!available || !WaitNotBusy(d)) return std::nullopt;
  // The processor's settling pause after each byte is an empty count; simulated time has no
  // cost for it.
  return d.In8(uint16_t(d.power.WtpPortBase + kData));
}

// After a request: not busy, ready, then the reply's first byte.
std::optional<uint8_t> ReplyHeader(Vqfm3cv& d) {
  if (!WaitNotBusy(d) || !(Status(d) & kReady)) return std::nullopt;
  return ReadByte(d);
}

// The third byte makes the last two add up to 0 in their low seven bits: command 0x02 goes out as
// 0x80, 0x02, 0x7E.
bool Request(Vqfm3cv& d, uint8_t command) {
  return SendByte(d, 0x80) && SendByte(d, command) && SendByte(d, uint8_t((0x80 - command) & 0x7F));
}

bool Identify(Vqfm3cv& d) {
  // Cleared first and set only after all ten bytes match, so a reply that breaks off leaves the
  // processor marked absent.
  d.power.WtpPresent = 0;
  if (!Request(d, kIdentify) || ReplyHeader(d) != 0x8A) return false;
  for (uint8_t expected : kIdentityReply)
    if (ReadByte(d) != expected) return false;
  d.power.WtpPresent = 1;
  return true;
}

// Reads `n` bytes into the reply record; true when the last is the checksum of the others.
bool ReadChecked(Vqfm3cv& d, size_t n) {
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const auto b = ReadByte(d);
    if (!b) return false;
    if (i + 1 < n) {
      d.power.WtpReply[i] = *b;
      sum = uint8_t(sum + *b);
    } else {
      // The five-byte status reply keeps its checksum in the record as well; the four-byte version
      // reply does not.
      if (n == 5) d.power.WtpReply[i] = *b;
      return *b == uint8_t(0x80 - sum);
    }
  }
  return false;
}

bool ReadVersion(Vqfm3cv& d) {
  if (!Request(d, kVersion) || ReplyHeader(d) != 0x84 || !ReadChecked(d, 4)) return false;
  // A version outside the table leaves generation 0, which the power sequences handle like any
  // processor other than generation 4.
  d.power.WtpGeneration = 0;
  for (const auto& row : kVersionTable) {
    if (row.triple[0] == d.power.WtpReply[0] && row.triple[1] == d.power.WtpReply[1] &&
        row.triple[2] == d.power.WtpReply[2]) {
      d.power.WtpGeneration = row.generation;
      return true;
    }
  }
  return false;
}

bool ReadStatus(Vqfm3cv& d) { return Request(d, kStatusRequest) && ReplyHeader(d) == 0x85 && ReadChecked(d, 5); }

bool ReadSavedState(Vqfm3cv& d) {
  auto& p = d.power;
  if (!SendByte(d, kSave) || ReplyHeader(d) != kSaveReply) return false;
  const auto lo = ReadByte(d);
  if (!lo) return false;
  const auto hi = ReadByte(d);
  if (!hi) return false;
  const uint16_t length = uint16_t(*lo | (*hi << 8));
  p.WtpStateLength = length;
  // Checked before the loop, since the announced length is what bounds the writes into the buffer.
  if (length > kWtpStateMax) return false;
  // The two length bytes count towards the sum; with the final check byte the total must be 0
  // modulo 256.
  uint8_t sum = uint8_t(*lo + *hi);
  for (uint16_t i = 0; i < length; ++i) {
    const auto b = ReadByte(d);
    if (!b) return false;
    p.WtpStateBuffer[i] = *b;
    sum = uint8_t(sum + *b);
  }
  const auto check = ReadByte(d);
  return check && uint8_t(sum + *check) == 0;
}

// Sends a byte and adds it to the check sum.
bool SendSummed(Vqfm3cv& d, uint8_t b, uint8_t& sum) {
  sum = uint8_t(sum + b);
  return SendByte(d, b);
}

}  // namespace

bool WtpPresent(Vqfm3cv& d) { return d.power.WtpPresent != 0; }

void WtpDetect(Vqfm3cv& d, uint32_t instance) {
  const uint16_t fm = d.Instance(instance).FmBase;
  if (!fm) {
    d.power.WtpPresent = 0;
    return;
  }
  d.power.WtpPortBase = fm;
  if (!Identify(d)) return;
  // The results are ignored because presence rests on the identity reply alone.
  ReadVersion(d);
  ReadStatus(d);
}

bool WtpSaveState(Vqfm3cv& d, uint32_t instance) {
  d.power.WtpPortBase = d.Instance(instance).FmBase;
  const bool ok = d.power.WtpPresent && ReadSavedState(d);
  // Any failure marks the buffer invalid, so a half-filled state is never sent back.
  d.power.WtpStateInvalid = ok ? 0 : 1;
  return ok;
}

bool WtpRestoreState(Vqfm3cv& d, uint32_t instance) {
  auto& p = d.power;
  p.WtpPortBase = d.Instance(instance).FmBase;
  if (!p.WtpPresent || p.WtpStateInvalid) return false;
  // Whatever the processor still has to say goes first; one that never stops is left alone.
  int drained = 0;
  while (ReadByte(d)) {
    if (++drained == kDrainLimit) return false;
  }
  if (!SendByte(d, kRestore) || !SendByte(d, 0x00)) return false;
  uint8_t sum = 0;
  for (uint16_t i = 0; i < p.WtpStateLength; ++i) {
    const uint8_t b = p.WtpStateBuffer[i];
    bool ok = true;
    // Data goes out as seven-bit bytes, with 0x7E and 0x7F as prefixes: 0x20 is sent as is, 0x7E
    // as 0x7E 0x7E, and 0x93 as 0x7F 0x13.
    if (b < 0x7E) {
      ok = SendSummed(d, b, sum);
    } else if (b < 0x80) {
      ok = SendSummed(d, 0x7E, sum) && SendSummed(d, b, sum);
    } else {
      ok = SendSummed(d, 0x7F, sum) && SendSummed(d, uint8_t(b & 0x7F), sum);
    }
    if (!ok) return false;
  }
  // The sum includes the prefixes. A state of the single byte 0x93 sums to 0x7F + 0x13 = 0x92, so
  // the check byte is 0x6E.
  return SendByte(d, uint8_t(-sum & 0x7F));
}

bool WtpSleep(Vqfm3cv& d) {
  // Uses the port base left by an earlier detection, save or restore.
  if (!SendByte(d, kSleep)) return false;
  DelayMs(d, 30);
  return WaitNotBusy(d);
}

void WtpWake(Vqfm3cv& d) {
  WriteControl(d, 0x85);
  DelayMs(d, 100);
  // The same control value with bit 7 dropped, 100 ms after it was raised.
  WriteControl(d, 0x05);
  DelayMs(d, 3);
  Status(d);
}

}  // namespace vqfm3cv
