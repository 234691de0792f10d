// The codec register shadow across a system suspend: I0-I21 saved in one mode-change window,
// 22 registers written back in a fixed order with I8 and I28 rebuilt from the stream format.
#pragma once
#include <array>
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;

inline constexpr std::array<uint8_t, 22> WssRestoreOrder = {12, 9,  16, 17, 8,  0,  1,  2,  3,  4, 5,
                                                            6,  7,  10, 11, 13, 14, 15, 28, 18, 19, 26};

// The caller holds interrupts off.
void WssSaveRegs(Vqfm3cv& d, uint16_t base);
// False, with nothing written, when the format bytes cannot be built.
bool WssRestoreRegs(Vqfm3cv& d, uint16_t base);

}  // namespace vqfm3cv
