// GUID creation (CoCreateGuid) over libuuid.
#pragma once

#include "platform/win/WinTypes.h"

// A new random GUID; the 16 bytes of libuuid in the Windows field order.
HRESULT CoCreateGuid(GUID* guid);
