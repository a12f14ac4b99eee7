// Small leftovers of the service host that nothing in the service calls.
#pragma once

// Fills `out` with 32 hexadecimal characters, without a terminating zero.
void FillFixedHexText(char out[32]);
// a is 6 and b is 6 or 21.
bool IsTypeSixMatch(int a, int b);
