// The formula tables, computed in double precision: every entry is the floor of its exact value
// (none of them lies close enough to an integer for double rounding to matter).
#include "vtone/tables.h"

#include <cmath>

namespace vtone {

FormulaTables BuildFormulaTables() {
  FormulaTables t{};
  for (int key = 0; key < 128; ++key)
    t.NoteTable[key] = uint32_t(std::floor(16.0 * 440.0 * std::exp2((key - 69) / 12.0)));
  for (int i = 0; i < 256; ++i)
    t.SemitoneRatio[i] = int32_t(std::floor(4096.0 * std::exp2((i - 128) / 12.0)));
  for (int i = 0; i < 128; ++i) t.FineRatio[i] = int32_t(std::floor(4096.0 * std::exp2(i / 1536.0)));
  for (int i = 0; i < 193; ++i) t.TremoloGain[i] = int32_t(std::floor(64.0 * std::exp2(i / 96.0)));
  for (int i = 0; i < 200; ++i)
    t.VibratoRatio[i] = int32_t(std::floor(32768.0 * std::exp2((i - 100) / 1200.0)));
  return t;
}

}  // namespace vtone
