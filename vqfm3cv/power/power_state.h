// State of power management and the wavetable-processor link.
#pragma once
#include <array>
#include <cstdint>
#include <map>

namespace vqfm3cv {

struct PowerState {
  uint32_t IdleTimeOutCount = 0;  // idle time-outs armed over all instances
  uint8_t WtpPresent = 0;
  // The wavetable-processor link: the base it was last used at, the processor's generation from
  // its version (0: none or unknown), the last version or status reply, and the state kept across
  // a suspend (empty at load; invalid after a failed save, so the next resume sends nothing).
  uint16_t WtpPortBase = 0;
  uint8_t WtpGeneration = 0;
  std::array<uint8_t, 5> WtpReply{};
  std::array<uint8_t, 4100> WtpStateBuffer{};
  uint16_t WtpStateLength = 0;
  uint8_t WtpStateInvalid = 0;
  // The output levels from before the first level entry, written back on every wake.
  struct SavedLevels {
    uint8_t Ctl7 = 0, Ctl8 = 0, DacLeft = 0, DacRight = 0, Aux2Left = 0, Aux2Right = 0, SbMaster = 0;
  } SavedOutputLevels;
  // Set before the outputs are muted and cleared by the wake, so an entry nested into another's
  // waits (an idle time-out) does not take the muted levels for the ones to restore.
  uint8_t LevelsSaved = 0;
  // The level in force (1 to 3) by instance record, remembered at its entry: the wake leaves that
  // one, whatever mode was stored since.
  std::map<uint32_t, uint8_t> LevelInForce;
};

}  // namespace vqfm3cv
