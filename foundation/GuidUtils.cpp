/*
 * Formats a fresh GUID's fields as undashed hex text; a failed creation leaves the buffer
 * untouched.
 */
#include "foundation/GuidUtils.h"

#include <cstdio>

#include "platform/win/WinGuid.h"

bool MakeGuidString(char* out) {
  GUID g;
  if (FAILED(CoCreateGuid(&g))) return false;
  // 8 + 4 + 4 + 16 digits and the NUL fill exactly 33 bytes.
  std::snprintf(out, 33, "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                g.Data4[6], g.Data4[7]);
  return true;
}
