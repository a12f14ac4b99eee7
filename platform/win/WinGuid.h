// COM as the service uses it: GUID creation (CoCreateGuid) over libuuid; COM itself needs no
// set-up here, so CoInitialize does nothing.
#pragma once

#include "platform/win/WinTypes.h"

// A new random GUID; the 16 bytes of libuuid in the Windows field order.
HRESULT CoCreateGuid(GUID* guid);

inline HRESULT CoInitialize(void*) { return S_OK; }
