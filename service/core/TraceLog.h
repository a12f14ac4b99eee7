// A switchable trace beside the program log: by process-wide flags, texts go to the debugger
// output (syslog here), to standard output and to an hourly UTF-16LE trace file
// "<program folder>Log/NOLTServer_yyyymmdd hh.log".
#pragma once

#include <cstdint>
#include <string>

#include "foundation/CMutexLock.h"
#include "foundation/xRollingFile.h"
#include "platform/win/WinTypes.h"

enum : uint32_t {
    TRACE_LOG_DEBUGGER = 1,       // TraceLog to the debugger output
    TRACE_LINE_DEBUGGER = 2,      // TraceLogLine to the debugger output
    TRACE_LOG_FILE = 4,           // TraceLog to the trace file
    TRACE_LINE_FILE = 8,          // TraceLogLine to the trace file
};

void SetTraceFlags(uint32_t flags);
// Formats (at most 4095 characters); with TRACE_LOG_FILE writes the file and returns 0, else
// returns the formatted length.
int TraceLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats, prints the text and a line feed on standard output, then the flagged targets.
void TraceLogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A new wide copy of ANSI text for the caller to delete[]; null for null.
wchar_t* AnsiToWideNew(const char* text);

class TraceFile {
public:
    using Clock = void (*)(SYSTEMTIME* out);

    // Opens the file of the current hour in `logDir` (ending in "/"), creating the folder.
    explicit TraceFile(std::string logDir, Clock clock = nullptr);
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // Appends "##############\thh:mm:ss\t##############\t<text>\t\n"; a new hour goes into the
    // file of that hour. Nothing when no file could be opened at construction.
    void Write(const char* text);
    std::string GetFileName() const { return m_file.GetPath(); }

private:
    void Open(const SYSTEMTIME& now);  // caller holds m_lock (or constructs)

    const std::string m_logDir;
    const Clock m_clock;
    xRollingFile m_file;
    CMutexLock m_lock;
    int m_hour = -1;
};

// The trace file of the program folder, created on first use.
TraceFile* GetTraceFile();
