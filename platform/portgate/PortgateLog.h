// The library's log lines, handed to the function the user set.
#pragma once

#include "platform/portgate/PortgateTypes.h"

void PortgateSetLogFunc(PORTGATE_LOGFUNC func);
void PortgateLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
