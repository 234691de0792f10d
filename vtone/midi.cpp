// MIDI interpreter: packed short messages and byte streams with their own running status,
// System Exclusive (only General MIDI System On acts), controllers, registered parameters and
// the channel-wide voice sweeps. Data bytes are seven bits: packed data bytes are masked, and in
// a stream a status byte where data was expected begins a new message.
#include <algorithm>

#include "vtone/engine.h"

namespace vtone {

namespace {

uint8_t LevelFromController(int value) {
  const int level = ((value + 1) * (value + 1) >> 6) - 1;
  return uint8_t(std::clamp(level, 0, 255));
}

constexpr bool IsChannelType(int type) { return type >= 0x80 && type <= 0xE0; }
constexpr bool IsRealTime(uint8_t b) { return b >= 0xF8; }

}  // namespace

int Engine::ShortMessage(uint32_t message) {
  const uint8_t s = uint8_t(message);
  if (s >= 0xF0) return 0;  // system messages: ignored, running status kept
  int data1, data2;
  if (s >= 0x80) {
    short_status_ = s;
    short_channel_ = s & 0x0F;
    data1 = (message >> 8) & 0x7F;
    data2 = (message >> 16) & 0x7F;
  } else {
    data1 = s;
    data2 = (message >> 8) & 0x7F;
  }
  const int type = short_status_ & 0xF0;
  if (!IsChannelType(type)) return kErrNullOrIllegal;  // no status byte since load
  ChannelMessage(type, short_channel_, data1, data2);
  return 0;
}

void Engine::LongMessage(uint32_t bytes, uint32_t count) {
  if (count == 0) return;
  const auto stream = mem_.Span(bytes, count);
  uint32_t i = 0;
  // The next data byte of a message; false at the end of the buffer (the message is dropped)
  // or at a status byte, which is left to begin the next message.
  auto next_data = [&](int* data) {
    while (i < count && IsRealTime(stream[i])) ++i;
    if (i >= count || stream[i] >= 0x80) return false;
    *data = stream[i++];
    return true;
  };
  while (i < count) {
    const uint8_t b = stream[i++];
    int data1;
    if (b == 0xF0) {
      in_sysex_ = true;
      static constexpr uint8_t kGmSystemOn[4] = {0x7E, 0x7F, 0x09, 0x01};
      if (count - i >= 4 && std::equal(kGmSystemOn, kGmSystemOn + 4, stream.begin() + i)) {
        i += 4;
        GmSystemOn();
      }
      continue;
    }
    if (b == 0xF7) {
      in_sysex_ = false;
      continue;
    }
    if (b > 0xF0) continue;  // other system bytes: running status and InSysEx kept
    if (b >= 0x80) {
      stream_status_ = b;
      stream_channel_ = b & 0x0F;
      in_sysex_ = false;
      if (!next_data(&data1)) continue;
    } else {
      if (in_sysex_) continue;
      data1 = b;
    }
    const int type = stream_status_ & 0xF0;
    if (!IsChannelType(type)) continue;  // data before any status byte
    int data2 = 0;
    if (type != 0xC0 && type != 0xD0 && !next_data(&data2)) continue;
    ChannelMessage(type, stream_channel_, data1, data2);
  }
}

void Engine::ChannelMessage(int type, int channel, int data1, int data2) {
  ChannelState& cs = channels_[channel];
  switch (type) {
    case 0x80:
      NoteOff(channel, data1);
      break;
    case 0x90:
      NoteOn(channel, data1, data2);
      break;
    case 0xA0:  // key pressure: no effect
      break;
    case 0xB0:
      Controller(channel, data1, data2);
      break;
    case 0xC0:
      if (channel == kDrumChannel) break;
      cs.Program = uint8_t(data1);
      cs.PanOverride = 0;
      break;
    case 0xD0:
      if (channel == kDrumChannel) break;
      cs.Pressure = uint8_t(data1);
      break;
    case 0xE0:
      if (channel == kDrumChannel) break;
      cs.Bend = int8_t((data2 * 128 + data1 - 0x2000) >> 6);
      break;
  }
}

void Engine::Controller(int channel, int number, int value) {
  ChannelState& cs = channels_[channel];
  auto each_voice_of_channel = [&](auto&& action) {
    for (int v = 0; v < state_.VoiceCount; ++v)
      if (pool_.IsVoiceOf(v, channel, -1)) action(v, state_.Voices[v]);
  };
  switch (number) {
    case 1:
      cs.Modulation = uint8_t(value & 0x7F);
      break;
    case 6:
      cs.DataEntry = uint16_t((value & 0x7F) * 128 + (cs.DataEntry & 0x7F));
      ApplyRpn(channel);
      break;
    case 7:
      cs.Volume = LevelFromController(value);
      break;
    case 10:
      cs.PanOverride = 1;
      cs.PanShift = int8_t((value - 64) >> 4);
      each_voice_of_channel([&](int, VoiceState& v) { v.Pan = cs.PanShift; });
      break;
    case 11:
      cs.Expression = LevelFromController(value);
      break;
    case 38:
      cs.DataEntry = uint16_t((cs.DataEntry & 0x3F80) + (value & 0x7F));
      ApplyRpn(channel);
      break;
    case 64:
      cs.Sustain = value >= 64;
      if (!cs.Sustain) {
        // A voice already off stays off: only sounding released notes go to release.
        each_voice_of_channel([&](int i, VoiceState& v) {
          if (pool_.IsReleased(i) && v.EnvState != ENV_OFF) v.EnvState = ENV_RELEASE;
        });
      }
      break;
    case 91:
      cs.SendShift = int8_t(value == 0 ? 0 : 8 - (value >> 4));
      break;
    case 92:
      cs.TremoloControl = uint8_t(value & 0x7F);
      break;
    case 98:
    case 99:
      cs.Rpn = 0x7F7F;
      break;
    case 100:
      cs.Rpn = uint16_t((cs.Rpn & 0xFF00) | (value & 0xFF));
      break;
    case 101:
      cs.Rpn = uint16_t((cs.Rpn & 0x00FF) | ((value & 0xFF) << 8));
      break;
    case 121:
      ResetChannel(channel, false);
      break;
    case 123:
      each_voice_of_channel([](int, VoiceState& v) { v.EnvState = ENV_OFF; });
      break;
    default:
      break;
  }
}

void Engine::ResetChannel(int channel, bool full) {
  ChannelState& cs = channels_[channel];
  if (full) {
    cs.Program = 0;
    cs.Volume = 158;
    cs.PanOverride = 0;
    cs.PanShift = 0;
    cs.BendRange = 256;
    cs.CoarseTune = 0;
    cs.FineTune = 128;
  }
  cs.Expression = 255;
  cs.Sustain = 0;
  cs.SendShift = 0;
  cs.Rpn = 0x7F7F;
  cs.DataEntry = 0;
  cs.Bend = 0;
  cs.Pressure = 0;
  cs.Modulation = 0;
  cs.TremoloControl = 0;
}

void Engine::ApplyRpn(int channel) {
  ChannelState& cs = channels_[channel];
  switch (cs.Rpn) {
    case 0:
      cs.BendRange = cs.DataEntry;
      break;
    case 1:
      cs.FineTune = uint8_t(cs.DataEntry >> 6);
      break;
    case 2:
      cs.CoarseTune = int8_t(((cs.DataEntry >> 7) & 0x7F) - 64);
      break;
    default:
      break;
  }
}

void Engine::GmSystemOn() {
  FastReleaseAll();
  pool_.ResetVoices(state_.VoiceCount);
  for (int ch = 0; ch < kChannels; ++ch) {
    if (ch == kDrumChannel)
      channels_[ch].Volume = 158;
    else
      ResetChannel(ch, true);
  }
}

}  // namespace vtone
