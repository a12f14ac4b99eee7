/*
 * Formats trace text into a fixed stack buffer and sends it to the targets that the atomic flags
 * select. For the file, the text goes from the ANSI code page to wide characters and then to
 * UTF-16LE bytes. TraceFile::Write holds its lock from the hour check to the append, so a change
 * of file and the lines of several threads cannot interleave.
 */
#include "service/core/TraceLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>

#include "foundation/ConsolePrint.h"
#include "foundation/CreateDirTree.h"
#include "foundation/ProgramLocation.h"
#include "platform/win/WinTime.h"
#include "platform/win/WinCodePage.h"

namespace {

constexpr int kTextSize = 4096;
std::atomic<uint32_t> g_flags{0};

// The file holds UTF-16LE; wide text here is UTF-32, so code points above U+FFFF become pairs.
void AppendUtf16(std::string& out, uint32_t unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>((unit >> 8) & 0xFF);
}

std::string ToUtf16Le(const std::wstring& text) {
    std::string out;
    for (wchar_t wc : text) {
        uint32_t c = static_cast<uint32_t>(wc);
        // U+1F600 shows the split: less 0x10000 it is 0xF600, whose upper bits give 0xD83D and
        // lower ten bits 0xDE00.
        if (c >= 0x10000 && c <= 0x10FFFF) {
            c -= 0x10000;
            AppendUtf16(out, 0xD800 + (c >> 10));
            AppendUtf16(out, 0xDC00 + (c & 0x3FF));
        } else {
            // Values beyond U+10FFFF also land here and become the replacement character U+FFFD.
            AppendUtf16(out, c > 0xFFFF ? 0xFFFD : c);
        }
    }
    return out;
}

int FormatTrace(char* out, const char* format, va_list args) {
    std::memset(out, 0, kTextSize);
    int n = vsnprintf(out, kTextSize, format, args);
    if (n < 0) return 0;
    // vsnprintf returns the length the full text would need, so 5000 is cut to the 4095 characters
    // that the buffer holds.
    return n < kTextSize ? n : kTextSize - 1;
}

}  // namespace

void SetTraceFlags(uint32_t flags) { g_flags = flags; }

int TraceLog(const char* format, ...) {
    char text[kTextSize];
    va_list args;
    va_start(args, format);
    const int n = FormatTrace(text, format, args);
    va_end(args);
    const uint32_t flags = g_flags;
    // The text is passed as an argument, so a percent sign in it is not read as a format.
    if (flags & TRACE_LOG_DEBUGGER) DebugPrint("%s", text);
    if (flags & TRACE_LOG_FILE) {
        GetTraceFile()->Write(text);
        return 0;
    }
    return n;
}

void TraceLogLine(const char* format, ...) {
    char text[kTextSize];
    va_list args;
    va_start(args, format);
    FormatTrace(text, format, args);
    va_end(args);
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    const uint32_t flags = g_flags;
    if (flags & TRACE_LINE_DEBUGGER) DebugPrint("%s", text);
    if (flags & TRACE_LINE_FILE) GetTraceFile()->Write(text);
}

wchar_t* AnsiToWideNew(const char* text) {
    if (!text) return nullptr;
    // The length -1 makes the count include the terminating NUL, so n elements are enough.
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    // The array is zeroed and has at least one element, so a failed conversion yields an empty
    // string.
    auto* wide = new wchar_t[n > 0 ? n : 1]();
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text, -1, wide, n);
    return wide;
}

TraceFile::TraceFile(std::string logDir, Clock clock)
    : m_logDir(std::move(logDir)), m_clock(clock ? clock : &GetLocalTime) {
    CreateDirTree(m_logDir.c_str());
    SYSTEMTIME now{};
    m_clock(&now);
    Open(now);
}

TraceFile::~TraceFile() = default;

void TraceFile::Open(const SYSTEMTIME& now) {
    char name[64];
    std::snprintf(name, sizeof name, "NOLTServer_%d%02d%02d %02d.log", now.wYear, now.wMonth,
                  now.wDay, now.wHour);
    // Write compares against this hour to notice when the next file is due.
    m_hour = now.wHour;
    if (m_file.Open(m_logDir + name)) m_file.Write("\xFF\xFE", 2);  // byte-order mark at every open
}

void TraceFile::Write(const char* text) {
    CAutoLock hold(&m_lock);
    if (!m_file.IsOpen()) return;
    SYSTEMTIME now{};
    // The clock is read under the lock, so stamps are taken in the order the lines are written.
    m_clock(&now);
    if (now.wHour != m_hour) {
        Open(now);
        if (!m_file.IsOpen()) return;
    }
    // The array form of unique_ptr matches the new[] in AnsiToWideNew; null text is written as an
    // empty field.
    std::unique_ptr<wchar_t[]> wide(AnsiToWideNew(text));
    wchar_t stamp[64];
    std::swprintf(stamp, 64, L"##############\t%02d:%02d:%02d\t##############\t", now.wHour,
                  now.wMinute, now.wSecond);
    const std::string line = ToUtf16Le(std::wstring(stamp) + (wide ? wide.get() : L"") + L"\t\n");
    m_file.Write(line.data(), line.size());
}

TraceFile* GetTraceFile() {
    // A function-local static is constructed once even when several threads make the first call
    // together.
    static TraceFile file(std::string(GetExeDir()) + "Log/");
    return &file;
}
