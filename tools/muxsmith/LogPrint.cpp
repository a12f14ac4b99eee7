/*
 * Formats wide texts and writes them to standard output as UTF-8. LogPrint drops messages below
 * the shared threshold and ends the others with a line feed; ConsoleWrite does neither. Both
 * format through FormatWide, which retries with larger buffers.
 */
#include "tools/muxsmith/LogPrint.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "foundation/xTextConvert.h"

namespace {

int g_logLevel = 2;

std::wstring FormatWide(const wchar_t* format, va_list args) {
  std::vector<wchar_t> buffer(1024);
  while (true) {
    va_list copy;
    // vswprintf uses up the list it is given, so each retry needs a fresh copy of args.
    va_copy(copy, args);
    int n = std::vswprintf(buffer.data(), buffer.size(), format, copy);
    va_end(copy);
    // vswprintf gives -1 both for a short buffer and for a bad format; stop doubling at 16M.
    if (n >= 0) return std::wstring(buffer.data(), static_cast<size_t>(n));
    if (buffer.size() >= (1u << 24)) return std::wstring();
    buffer.resize(buffer.size() * 2);
  }
}

void Write(const std::wstring& text) {
  std::fputs(xWideToUtf8(text).c_str(), stdout);
  // Flushed after each text, so that it shows at once even when the output is a pipe or a file.
  std::fflush(stdout);
}

}  // namespace

void SetLogPrintLevel(int level) { g_logLevel = level; }
int GetLogPrintLevel() { return g_logLevel; }

void LogPrint(int level, const wchar_t* format, ...) {
  // With the initial threshold of 2, levels 0 and 1 are silent.
  if (level < g_logLevel) return;
  va_list args;
  va_start(args, format);
  std::wstring text = FormatWide(format, args);
  va_end(args);
  if (text.empty() || text.back() != L'\n') text += L'\n';
  Write(text);
}

void ConsoleWrite(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring text = FormatWide(format, args);
  va_end(args);
  Write(text);
}
