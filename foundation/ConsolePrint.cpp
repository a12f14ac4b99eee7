/*
 * Builds each line in fixed stack buffers and sends it to standard output or syslog. Text that is
 * too long is cut, not refused. The printing functions put the local time in front, except
 * DebugPrint, which sends the text alone.
 */
#include "foundation/ConsolePrint.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>

#include "platform/win/WinTime.h"

namespace {
constexpr int kPrintText = 512;
constexpr int kDumpOut = 2048;

int TimePrefix(char* out, size_t size) {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return snprintf(out, size, "[%04d-%02d-%02d %02d:%02d:%02d.%03d] ", st.wYear, st.wMonth, st.wDay,
                  st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
}

void ToConsole(const char* prefix, const char* text) {
  std::fputs(prefix, stdout);
  std::fputs(text, stdout);
  std::fputs("\r\n", stdout);
  // Flushed at once so that the line does not linger in the stdout buffer.
  std::fflush(stdout);
}
}  // namespace

void HexDump(char* out, int32_t outSize, const void* data, int32_t count) {
  if (!out || outSize <= 0) return;
  static const char kDigits[] = "0123456789ABCDEF";
  const auto* bytes = static_cast<const unsigned char*>(data);
  // Leaves room for the NUL behind whole pairs: 2048 gives 1023 bytes, that is 2046 digits. An
  // outSize of 1 gives 0, so only the NUL is written.
  const int32_t max = (outSize - 2) / 2;
  const int32_t n = (!bytes || count < 0) ? 0 : (count < max ? count : max);
  for (int32_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  out[n > 0 ? 2 * n : 0] = 0;
}

void ConsolePrint(const char* format, ...) {
  char prefix[64];
  TimePrefix(prefix, sizeof prefix);
  char text[kPrintText];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  ToConsole(prefix, text);
}

void ConsoleHexDump(const void* data, int32_t length) {
  char prefix[64];
  TimePrefix(prefix, sizeof prefix);
  char hex[kDumpOut];
  HexDump(hex, sizeof hex, data, length);
  ToConsole(prefix, hex);
}

void DebugPrint(const char* format, ...) {
  char text[kPrintText];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The finished text goes through "%s", so a percent sign in it is not read as a format.
  syslog(LOG_DEBUG, "%s", text);
}

void DebugHexDump(const void* data, int32_t length) {
  char prefix[64];
  TimePrefix(prefix, sizeof prefix);
  char hex[kDumpOut];
  HexDump(hex, sizeof hex, data, length);
  syslog(LOG_DEBUG, "%s%s", prefix, hex);
}
