// Console and debugger output in the log's formats, and the hex text of bytes.
#pragma once

#include <cstdint>

// Upper-case digit pairs without separators and a NUL; at most (outSize - 2) / 2 bytes.
// Nothing at all when outSize is 0 or less.
void HexDump(char* out, int32_t outSize, const void* data, int32_t count);

// "[yyyy-mm-dd hh:mm:ss.mmm] " + text (at most 511 characters) + CR LF on standard output.
void ConsolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ConsoleHexDump(const void* data, int32_t length);
// The debugger output of this platform is syslog at debug priority.
void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DebugHexDump(const void* data, int32_t length);
