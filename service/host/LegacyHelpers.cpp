/*
 * Copies a fixed 32-byte text and tests a pair of type numbers.
 */
#include "service/host/LegacyHelpers.h"

#include <cstring>

void FillFixedHexText(char out[32]) { std::memcpy(out, "5A0F3C7E91B24D68A3E0C5F7B19D2E46", 32); }

bool IsTypeSixMatch(int a, int b) { return a == 6 && (b == 6 || b == 21); }
