/*
 * Formats log lines into fixed member buffers and appends them to a file that is opened on the
 * first line and replaced once it grows too large. Each public write call first refreshes the
 * settings if they are due and drops lines below the level, then takes the lock, fills m_text and
 * lets WriteLine add the time. The mutex is not recursive, so code that holds it must not call
 * methods that lock, such as Close or SetLogName.
 */
#include "foundation/CFileLogger.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/ConsolePrint.h"
#include "foundation/CreateDirTree.h"
#include "foundation/ProgramLocation.h"
#include "foundation/xTick.h"
#include "platform/win/PrivateProfile.h"
#include "platform/win/WinTime.h"

namespace {
// Shared by all logger objects and not set back once true.
std::atomic<bool> g_silenced{false};
// Text of this length plus two blanks and the terminator takes 10239 of the 10241 bytes in m_text.
constexpr int kHexText = 10236;
constexpr int kHexOut = 10176;

// Folder "/opt/app/", name "svc" and instance 2 give "/opt/app/Log/svc_2/"; instance 0 gets no
// suffix.
std::string LogDirOf(const std::string& programDir, const std::string& name, int instance) {
  std::string dir = programDir + "Log/" + name;
  if (instance > 0) dir += "_" + std::to_string(instance);
  return dir + "/";
}
}  // namespace

CFileLogger::CFileLogger() : CFileLogger(GetExeDir(), GetExeName(), GetInstanceIndex()) {}

CFileLogger::CFileLogger(const std::string& programDir, const std::string& programName,
                         int instanceIndex)
    : m_settingsPath(programDir + "LOG.INI"),
      m_logDir(LogDirOf(programDir, programName, instanceIndex)) {
  GetLocalTime(&m_stamp1);
  m_stamp2 = m_stamp1;
  // Must come before the lock below, because SetLogName takes the same mutex.
  SetLogName(programName.c_str());
  std::lock_guard<std::mutex> lock(m_lock);
  m_lastSettingsRead = xGetTickCount64();
  ReadSettings();
}

CFileLogger::~CFileLogger() { Close(); }

void CFileLogger::Close() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_file.Close();
}

// A name that is too long is cut to fit. The new name shows only when the next file is opened.
void CFileLogger::SetLogName(const char* name) {
  std::lock_guard<std::mutex> lock(m_lock);
  snprintf(m_logName, sizeof m_logName, "%s", name ? name : "");
}

std::string CFileLogger::GetFileName() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_fileName;
}

void CFileLogger::ReadSettings() {
  m_level = static_cast<int32_t>(GetPrivateProfileIntA("LOG", "LEVEL", 2, m_settingsPath.c_str()));
  m_size = ClampSize(static_cast<int32_t>(GetPrivateProfileIntA("LOG", "SIZE", 5, m_settingsPath.c_str())));
}

void CFileLogger::CheckSettings() {
  // The first test spares most calls the lock. Two threads may both pass it, so it is repeated
  // under the lock, where the second one finds the new tick.
  if (!xIsTickElapsed(m_lastSettingsRead, m_settingsPeriodMs.load())) return;
  std::lock_guard<std::mutex> lock(m_lock);
  if (!xIsTickElapsed(m_lastSettingsRead, m_settingsPeriodMs.load())) return;  // another thread did
  ReadSettings();
  m_lastSettingsRead = xGetTickCount64();
}

void CFileLogger::FormatText(const char* format, va_list args) {
  m_text[0] = 0;
  vsnprintf(m_text, sizeof m_text, format ? format : "", args);
}

void CFileLogger::WriteLog(int32_t level, const char* format, ...) {
  CheckSettings();
  // With a level of 2, lines of level 2 and above are kept and those of level 1 dropped before any
  // formatting is done.
  if (level < m_level || g_silenced) return;
  std::lock_guard<std::mutex> lock(m_lock);
  va_list args;
  va_start(args, format);
  FormatText(format, args);
  va_end(args);
  WriteLine();
}

void CFileLogger::WriteRaw(int32_t level, const char* text) {
  CheckSettings();
  if (level < m_level || g_silenced) return;
  std::lock_guard<std::mutex> lock(m_lock);
  // The text goes through "%s", so percent signs in it are written as they stand.
  snprintf(m_text, sizeof m_text, "%s", text ? text : "");
  WriteLine();
}

void CFileLogger::WriteLogHex(int32_t level, const void* data, int32_t length, const char* format, ...) {
  CheckSettings();
  if (level < m_level || g_silenced) return;
  std::lock_guard<std::mutex> lock(m_lock);
  int len = 0;
  m_text[0] = 0;
  if (format) {
    va_list args;
    va_start(args, format);
    vsnprintf(m_text, kHexText + 1, format, args);
    va_end(args);
    len = static_cast<int>(strlen(m_text));
    m_text[len++] = ' ';
    m_text[len++] = ' ';
    m_text[len] = 0;
  }
  // The hex part gets what the text left over: 20 characters and two blanks make len 22, which
  // leaves 10154.
  HexDump(m_text + len, kHexOut - len, data, length);
  WriteLine();
}

bool CFileLogger::OpenFile() {
  CreateDirTree(m_logDir.c_str());
  GetLocalTime(&m_stamp1);
  GetLocalTime(&m_stamp2);
  char name[2 * MAX_PATH + 64];
  snprintf(name, sizeof name, "%s%s----%4d-%02d-%02d %02d-%02d-%02d----%4d-%02d-%02d %02d-%02d-%02d.log",
           m_logDir.c_str(), m_logName, m_stamp1.wYear, m_stamp1.wMonth, m_stamp1.wDay,
           m_stamp1.wHour, m_stamp1.wMinute, m_stamp1.wSecond, m_stamp2.wYear, m_stamp2.wMonth,
           m_stamp2.wDay, m_stamp2.wHour, m_stamp2.wMinute, m_stamp2.wSecond);
  // Set before the attempt to open, so GetFileName also returns the name of a file that could not
  // be opened.
  m_fileName = name;
  return m_file.Open(m_fileName);
}

void CFileLogger::WriteLine() {
  // Tested again under the lock: a thread may have passed the first test and then waited while
  // ReleaseFileLogger closed the file. Without this it would open a new one.
  if (g_silenced) return;
  if (!m_file.IsOpen() && !OpenFile()) return;
  if (m_file.IsLargerThan(kRollOverSize) && !OpenFile()) return;
  SYSTEMTIME now;
  GetLocalTime(&now);
  int n = snprintf(m_line, kMaxText + 1, "%04d-%02d-%02d   %02d:%02d:%02d   %s", now.wYear,
                   now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, m_text);
  if (n < 0) return;
  // snprintf returns the length it would have needed. The time prefix takes 24 characters, so a
  // text of 10240 gives 10264, cut here to 10240; the line end and terminator then fill the 10243
  // bytes of m_line exactly.
  if (n > kMaxText) n = kMaxText;
  m_line[n++] = '\r';
  m_line[n++] = '\n';
  m_line[n] = 0;
  if (m_echo) {
    fwrite(m_line, 1, static_cast<size_t>(n), stdout);
    fflush(stdout);
  }
  m_file.Write(m_line, static_cast<size_t>(n));  // a lost line is not reported anywhere
}

CFileLogger* GetFileLogger() {
  static CFileLogger* const logger = new CFileLogger();
  return logger;
}

void ReleaseFileLogger() {
  // The flag is set before closing, so that a writer waiting for the lock finds it and does not
  // reopen the file.
  g_silenced = true;
  GetFileLogger()->Close();
}
