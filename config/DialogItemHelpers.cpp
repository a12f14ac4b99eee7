#include "config/DialogItemHelpers.h"

#include <cstdlib>
#include <cstring>

char* WideToMultiByteAlloc(const wchar_t* text, size_t size) {
  if (size == 0) return nullptr;
  char* out = static_cast<char*>(calloc(size, 1));
  if (!out || !text) return out;
  // wcstombs stops before a character that would not fit; keep room for the NUL.
  const size_t n = wcstombs(out, text, size - 1);
  if (n == static_cast<size_t>(-1)) out[0] = 0;
  out[size - 1] = 0;
  return out;
}
