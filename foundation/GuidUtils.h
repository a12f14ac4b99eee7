// GUID texts.
#pragma once

// A new GUID as 32 upper-case hexadecimal digits and a NUL into `out` (at least 33 bytes).
bool MakeGuidString(char* out);
