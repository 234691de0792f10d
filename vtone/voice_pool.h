// The voice allocator: which voice record a new note gets, and which channel and key each voice
// was given. One order list holds the voices with a note (newest first) followed by the free
// voices (most recently released first); a new note takes the last entry, stealing the oldest
// note when none is free. Drum keys of an exclusive group reuse a held member's voice.
#pragma once
#include <cstdint>

namespace vtone {

inline constexpr int kMaxVoices = 32;
inline constexpr int kDrumChannel = 9;

struct VoicePool {
  uint8_t PoolSize = 1;
  uint8_t InUse = 0;
  int8_t Order[kMaxVoices] = {};
  int8_t VoiceChannel[kMaxVoices] = {};
  int8_t VoiceKey[kMaxVoices] = {};

  void ResetVoices(int n);
  int AllocVoice(int channel, int key);
  int ReleaseVoice(int channel, int key);
  int FindVoice(int channel, int key) const;
  bool IsVoiceOf(int voice, int channel, int key) const;
  bool IsReleased(int voice) const;

 private:
  int FindPosition(int channel, int key) const;
};

}  // namespace vtone
