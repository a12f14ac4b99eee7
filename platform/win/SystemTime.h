// The Windows clock reads: local and UTC wall-clock time as SYSTEMTIME.
#pragma once

#include "platform/win/WinTypes.h"

void GetLocalTime(SYSTEMTIME* out);
void GetSystemTime(SYSTEMTIME* out);
