// The library's own log lines, handed to the sink set with TABLEWELL_SetLogFunc.
#pragma once

namespace tablewell {

void Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace tablewell
