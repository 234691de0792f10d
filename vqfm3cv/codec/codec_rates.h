// The codec's 14 sample rates, the format-register values of the codec stream format, the
// format change with the mode-change sequence each chip generation needs, and codec playback
// on and off for the mixer ring. All through the second register layer.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

namespace vqfm3cv {

class Vqfm3cv;

struct CodecRate {
  uint32_t rate;         // Hz, matched exactly
  uint8_t clock_select;  // I8 bits 0-3: bit 0 the crystal, bits 1-3 the divider
  uint16_t block_frames; // frames per ring block, about 5 ms
};

inline constexpr std::array<CodecRate, 14> CodecRateTable = {{
    {8000, 0x00, 48},   {9600, 0x0E, 56},   {16000, 0x02, 88},  {27420, 0x04, 120},
    {32000, 0x06, 144}, {48000, 0x0C, 232}, {5510, 0x01, 32},   {6620, 0x0F, 40},
    {11025, 0x03, 64},  {18900, 0x05, 96},  {22050, 0x07, 112}, {33075, 0x0D, 176},
    {37800, 0x09, 192}, {44100, 0x0B, 216},
}};
inline constexpr uint32_t kDefaultRate = 22050;  // what a rate outside the table comes back as

// I8 bits 4-7 and I28 of a SampleFormat 0-3.
inline constexpr std::array<uint8_t, 4> kFormatBits = {0x00, 0x10, 0x40, 0x50};

// Row of the table, nullopt on a miss.
std::optional<uint8_t> WssRateIndex(uint32_t rate);

struct FormatBytes {
  uint8_t i8;
  uint8_t i28;
};
// From the codec stream format: nullopt for a rate outside the table or a format above 3.
std::optional<FormatBytes> WssFormatBytes(const Vqfm3cv& d);
// Frames per block at CurrentRate; nullopt for a rate outside the table.
std::optional<uint32_t> WssBlockLength(const Vqfm3cv& d);

// False, with nothing written, when the format bytes cannot be built.
bool WssSetFormat(Vqfm3cv& d, uint32_t instance);
void WssSetPlaybackCount(Vqfm3cv& d, uint16_t base, uint16_t count);
void WssPlaybackOn(Vqfm3cv& d, uint16_t base);
void WssPlaybackOff(Vqfm3cv& d, uint16_t base);
// Format, then a playback interrupt per ring block of `block_frames` frames, then playback on.
bool WssStartPlayback(Vqfm3cv& d, uint32_t instance, uint32_t block_frames);
bool WssStopPlayback(Vqfm3cv& d, uint16_t base);
// Paired: the outermost mute keeps I6/I7 and sets full attenuation, the outermost unmute
// puts them back.
void WssMuteNested(Vqfm3cv& d, uint16_t base);
void WssUnmuteNested(Vqfm3cv& d, uint16_t base);

}  // namespace vqfm3cv
