// Voice allocation over at most 32 byte entries; used only from the MIDI side, never at render.
#include "vtone/voice_pool.h"

#include <algorithm>

namespace vtone {

namespace {

// Channel-10 keys that cut a held member of their group, each group searched in this order
// (-1 ends a group).
constexpr int kExclusiveGroups[5][4] = {
    {42, 44, 46, -1}, {71, 72, -1, -1}, {73, 74, -1, -1}, {78, 79, -1, -1}, {80, 81, -1, -1}};

const int* ExclusiveGroupOf(int key) {
  for (const auto& group : kExclusiveGroups)
    for (int member : group)
      if (member == key) return group;
  return nullptr;
}

}  // namespace

void VoicePool::ResetVoices(int n) {
  n = std::clamp(n, 1, kMaxVoices);
  for (int i = 0; i < n; ++i) {
    Order[i] = int8_t(i);
    VoiceChannel[i] = -1;
    VoiceKey[i] = -1;
  }
  InUse = 0;
  PoolSize = uint8_t(n);
}

int VoicePool::FindPosition(int channel, int key) const {
  for (int p = 0; p < InUse; ++p) {
    const int v = Order[p];
    if (VoiceChannel[v] == channel && VoiceKey[v] == key) return p;
  }
  return -1;
}

int VoicePool::FindVoice(int channel, int key) const {
  const int p = FindPosition(channel, key);
  return p < 0 ? -1 : Order[p];
}

int VoicePool::AllocVoice(int channel, int key) {
  if (channel == kDrumChannel) {
    if (const int* group = ExclusiveGroupOf(key)) {
      // The held voice keeps the key it was first given.
      for (int i = 0; i < 4 && group[i] >= 0; ++i)
        if (const int v = FindVoice(kDrumChannel, group[i]); v >= 0) return v;
    }
  }
  const int v = Order[PoolSize - 1];
  std::copy_backward(Order, Order + PoolSize - 1, Order + PoolSize);
  Order[0] = int8_t(v);
  if (InUse < PoolSize) ++InUse;  // otherwise the oldest note was stolen
  VoiceChannel[v] = int8_t(channel);
  VoiceKey[v] = int8_t(key);
  return v;
}

int VoicePool::ReleaseVoice(int channel, int key) {
  const int p = FindPosition(channel, key);
  if (p < 0) return -1;
  const int v = Order[p];
  std::copy(Order + p + 1, Order + InUse, Order + p);
  --InUse;
  Order[InUse] = int8_t(v);
  VoiceKey[v] = -1;
  return v;
}

bool VoicePool::IsVoiceOf(int voice, int channel, int key) const {
  if (voice < 0 || voice >= PoolSize || VoiceChannel[voice] != channel) return false;
  return key < 0 || VoiceKey[voice] == key;
}

bool VoicePool::IsReleased(int voice) const {
  return voice >= 0 && voice < PoolSize && VoiceKey[voice] < 0;
}

}  // namespace vtone
