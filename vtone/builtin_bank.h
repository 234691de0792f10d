// The synthesizer's built-in General MIDI sound bank. The bank builder generates the definition
// from a SoundFont at build time (library vtone_bank). The array holds the stored bank image,
// kVtoneBuiltinBankSize bytes (its TotalBytes), followed by zero bytes that the renderer may read
// past the last wave.
#pragma once

alignas(16) extern const unsigned char kVtoneBuiltinBank[];
extern const unsigned int kVtoneBuiltinBankSize;
