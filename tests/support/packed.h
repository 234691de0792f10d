// Fields of packed records compared in tests: a copy, since a reference to a misaligned field
// is not allowed.
#pragma once

template <class T>
T Val(T v) {
  return v;
}
