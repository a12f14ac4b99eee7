// A plan's day column from the database on hostile text: a parsed column gives ranges that
// start at 0 or later, do not run backwards and, when both are used, do not overlap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "service/NewFlow/CPlanRegistry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  PlanDayRanges r{-7, -7, -7, -7};
  bool any = false;
  if (!CPlanRegistry::ParseDayRanges(text, &r, &any)) {
    if (r.b1 != -7 || r.e1 != -7 || r.b2 != -7 || r.e2 != -7) abort();
    return 0;
  }
  if (r.b1 < 0 || r.e1 < r.b1 || r.b2 < 0 || r.e2 < r.b2) abort();
  const bool first = r.b1 < r.e1, second = r.b2 < r.e2;
  if (any != (first || second)) abort();
  if (first && second && r.b1 < r.e2 && r.b2 < r.e1) abort();
  return 0;
}
