// Voice allocator: order list, stealing, release order and the drum exclusive groups.
#include <gtest/gtest.h>

#include "vtone/voice_pool.h"

namespace vtone {
namespace {

TEST(VoicePool, AllocatesFromTheEndAndStealsTheOldest) {
  VoicePool pool;
  pool.ResetVoices(4);
  EXPECT_EQ(pool.AllocVoice(0, 60), 3);
  EXPECT_EQ(pool.AllocVoice(0, 61), 2);
  EXPECT_EQ(pool.AllocVoice(0, 62), 1);
  EXPECT_EQ(pool.AllocVoice(0, 63), 0);
  EXPECT_EQ(pool.InUse, 4);
  EXPECT_EQ(pool.AllocVoice(1, 64), 3);  // stolen: the first one started
  EXPECT_EQ(pool.InUse, 4);
  EXPECT_TRUE(pool.IsVoiceOf(3, 1, 64));
  EXPECT_EQ(pool.FindVoice(0, 60), -1);
}

TEST(VoicePool, ReleasedVoiceIsTheLastToBeReused) {
  VoicePool pool;
  pool.ResetVoices(4);
  ASSERT_EQ(pool.AllocVoice(0, 60), 3);
  ASSERT_EQ(pool.AllocVoice(0, 61), 2);
  EXPECT_EQ(pool.ReleaseVoice(0, 60), 3);
  EXPECT_TRUE(pool.IsReleased(3));
  EXPECT_TRUE(pool.IsVoiceOf(3, 0, -1));  // the channel is kept
  // Free part of the list is now 3, 0, 1: the last entry is taken.
  EXPECT_EQ(pool.AllocVoice(0, 62), 1);
  EXPECT_EQ(pool.AllocVoice(0, 63), 0);
  EXPECT_EQ(pool.AllocVoice(0, 64), 3);
}

TEST(VoicePool, SameKeyTwiceReleasesTheNewerFirst) {
  VoicePool pool;
  pool.ResetVoices(8);
  const int older = pool.AllocVoice(2, 60);
  const int newer = pool.AllocVoice(2, 60);
  EXPECT_NE(older, newer);
  EXPECT_EQ(pool.ReleaseVoice(2, 60), newer);
  EXPECT_EQ(pool.ReleaseVoice(2, 60), older);
  EXPECT_EQ(pool.ReleaseVoice(2, 60), -1);
}

TEST(VoicePool, ExclusiveDrumGroupReusesTheHeldVoice) {
  VoicePool pool;
  pool.ResetVoices(8);
  const int hat = pool.AllocVoice(9, 42);
  EXPECT_EQ(pool.AllocVoice(9, 46), hat);
  EXPECT_EQ(pool.ReleaseVoice(9, 46), -1);  // the voice still records key 42
  EXPECT_EQ(pool.ReleaseVoice(9, 42), hat);
  EXPECT_NE(pool.AllocVoice(9, 46), hat);  // 42 released first: a new voice
  // Every group, and no grouping off the drum channel.
  const int groups[][2] = {{71, 72}, {73, 74}, {78, 79}, {80, 81}, {44, 42}};
  for (const auto& g : groups) {
    pool.ResetVoices(8);
    const int v = pool.AllocVoice(9, g[0]);
    EXPECT_EQ(pool.AllocVoice(9, g[1]), v) << g[0];
    EXPECT_NE(pool.AllocVoice(3, g[0]), v);
  }
  pool.ResetVoices(8);
  const int snare = pool.AllocVoice(9, 38);
  EXPECT_NE(pool.AllocVoice(9, 40), snare);
}

TEST(VoicePool, ResetClampsTheSize) {
  VoicePool pool;
  pool.ResetVoices(0);
  EXPECT_EQ(pool.PoolSize, 1);
  EXPECT_EQ(pool.AllocVoice(0, 1), 0);
  EXPECT_EQ(pool.AllocVoice(0, 2), 0);
  pool.ResetVoices(40);
  EXPECT_EQ(pool.PoolSize, 32);
  EXPECT_EQ(pool.AllocVoice(0, 1), 31);
  EXPECT_FALSE(pool.IsVoiceOf(32, 0, 1));
  EXPECT_FALSE(pool.IsReleased(-1));
}

}  // namespace
}  // namespace vtone
