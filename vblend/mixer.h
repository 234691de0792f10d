// The mixer's four channel slots, the channel operations that the services wrap, and the
// pull-model render: each running input's fetch callback supplies exactly the frames this
// block needs at its rate, the mix routines resample and sum them, a converter writes the block.
#pragma once
#include <array>
#include <cstdint>

#include "vblend/mix_channel.h"

namespace platform {
struct Platform;
}  // namespace platform

namespace vblend {

class Mixer {
 public:
  explicit Mixer(platform::Platform& plat) : plat_(plat) {}

  uint32_t MixerInit();  // 0 when every slot got its pages
  uint32_t MixerExit();

  uint32_t OpenChannel(uint32_t rate, uint32_t format, uint32_t fetch, uint32_t user_value,
                       uint32_t output_mode);
  uint32_t CloseChannel(uint32_t handle);
  uint32_t RunChannel(uint32_t handle);
  uint32_t PauseChannel(uint32_t handle);
  uint32_t SetChannelVolume(uint32_t handle, uint32_t volume);
  uint32_t SetChannelFormat(uint32_t handle, uint32_t rate, uint32_t format, uint32_t fetch,
                            uint32_t user_value);
  uint32_t ReadChannelPeak(uint32_t handle);
  uint32_t RenderMix(uint32_t buffer, uint32_t frames);

 private:
  MixChannel* ChannelOf(uint32_t handle);
  bool InputsFit(uint32_t frames) const;
  void WriteSilence(uint32_t buffer, uint32_t frames);
  uint32_t OutputBytes(uint32_t frames) const;
  void SetInputFormat(MixChannel& channel, uint32_t rate, uint32_t format, uint32_t fetch,
                      uint32_t user_value);
  uint32_t StepFor(uint32_t input_rate) const;

  platform::Platform& plat_;
  std::array<MixChannel, kChannelCount> MixChannels{};
};

}  // namespace vblend
