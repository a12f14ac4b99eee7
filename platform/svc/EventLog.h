// The event log of a service is syslog: one line per event, "event <id>" and its strings.
#pragma once

#include "platform/win/WinTypes.h"

// type is an EVENTLOG_*_TYPE; strings may be null. The source names the lines (syslog ident).
void ReportEventLine(const char* source, WORD type, DWORD id, const char* s1, const char* s2,
                     const char* s3);
