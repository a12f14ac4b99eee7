/*
 * Turns printf-style messages into lines with the local time and thread id, appends them to a file
 * and echoes them to standard output. Open chooses the folder, level and file name; without an
 * open file the writers return early. A printer takes the lock, formats its text and hands it to
 * WriteLine, which writes first and then starts a new file if the limit is passed. MakeFileName
 * takes the same lock again while Open or a rollover holds it, so the lock must be re-entrant.
 */
#include "foundation/xFileLog.h"

#include <sys/stat.h>
#include <unistd.h>
#include <wchar.h>

#include <cstdarg>
#include <cstdlib>

#include "foundation/ProgramLocation.h"
#include "foundation/xApplication.h"
#include "foundation/xDateTime.h"
#include "foundation/xFileQuery.h"
#include "foundation/xFolderWalk.h"
#include "foundation/xIniFile.h"
#include "foundation/xPath.h"
#include "foundation/xStringUtils.h"
#include "foundation/xTextConvert.h"

namespace {

constexpr size_t kMaxText = 10240;
constexpr long kMaxFileSize = 10240000;
const char kLineEnd[] = "\r\n";

std::string FormatNarrow(const char* format, va_list args) {
  char buf[kMaxText + 1];
  // vsnprintf cuts at the buffer and still terminates it, returning the length it wanted. A
  // 12,000-byte message therefore gives its first 10,240 bytes, and only a negative result, a
  // formatting error, gives an empty text.
  int n = std::vsnprintf(buf, sizeof buf, format ? format : "", args);
  return n < 0 ? std::string() : std::string(buf);
}

// Wide printf of any length, then cut to the log's limit.
std::wstring FormatWide(const wchar_t* format, va_list args) {
  wchar_t* out = nullptr;
  size_t size = 0;
  FILE* f = open_wmemstream(&out, &size);
  if (f == nullptr) return std::wstring();
  if (format) std::vfwprintf(f, format, args);
  // The stream's buffer and size are final only after fclose, so the string is built after it. The
  // buffer belongs to the caller and is freed once copied.
  std::fclose(f);
  std::wstring text(out, size);
  std::free(out);
  if (text.size() > kMaxText) text.resize(kMaxText);
  return text;
}

// The first mm stands before hh and so means the month; minutes are written as mi. The thread id
// is padded to five digits: 812 becomes [00812].
std::string TimePrefix() {
  return "[" + xW2A(xDateTime::Format(L"yyyy-mm-dd hh:mi:ss ms", xDateTime::Now())) + "]" +
         xFormatA("[%05u]", static_cast<unsigned>(::gettid()));
}

std::wstring NameWithoutExt(const std::wstring& name) { return xChangeFileExt(name, L""); }

bool PathExists(const std::wstring& path) {
  struct stat st;
  // lstat does not follow links, so a link whose target is gone still counts as a taken name.
  return ::lstat(xW2A(path).c_str(), &st) == 0;
}

}  // namespace

xFileLog::xFileLog() : m_nInstance(xGetInstanceIndex()) {}

xFileLog::xFileLog(std::wstring root, std::wstring name) : xFileLog() {
  Open(std::move(root), std::move(name));
}

xFileLog::~xFileLog() {
  // The closing line needs the file still open, so it goes before Close. A log that was never
  // opened writes nothing here.
  Print(L"---------------Application [%ls] Ends----------------", m_strName.c_str());
  xAutoLock lock(&m_cs);
  m_file.Close();
}

xFileLog* xFileLog::GetInstance() {
  // Built on the first call and destroyed at normal process exit, which is when its closing line
  // is written.
  static xFileLog log;
  return &log;
}

void xFileLog::Open(std::wstring root, std::wstring name) {
  {
    xAutoLock lock(&m_cs);
    // The temporary folder is the default only when the program's file name is unknown; in that
    // case the program name and the level also keep their earlier values.
    std::wstring defaultRoot = xGetTempDir(L"Log");
    const std::wstring exe = xGetApplication().GetFileName();
    if (!exe.empty()) {
      const std::wstring folder = xGetApplication().GetFolder();
      defaultRoot = folder + L"Log/";
      m_strProgram = xW2A(xGetFileName(exe));
      m_nLevel = xIniFile(folder + L"LOG.INI").GetInt(L"LOG", L"LEVEL", 1);
    }
    if (root.empty()) root = defaultRoot;
    xAddSlash(root);
    if (!xDirExists(root)) xCreateDirTree(root);
    // Runs before the new file exists and keeps emptied folders. The filter is a substring, so an
    // empty log name makes every old .txt file under the root a candidate.
    xDeleteOldFiles(root, 3, L".txt", NameWithoutExt(name), true, false);
    m_strRoot = root;
    m_strName = name;
    // MakeFileName reads the root and name members, so they are assigned first.
    m_strFilePath = MakeFileName();
    // A second Open moves the log; a file already past the limit starts again empty.
    const std::string path = xW2A(m_strFilePath);
    if (!m_file.Open(path)) return;
    if (m_file.IsLargerThan(kMaxFileSize) && !m_file.Open(path, true)) return;
  }
  Print(L"---------------Application [%ls] Begins [Level=%d][%d]----------------", m_strName.c_str(),
        m_nLevel, m_nInstance);
}

// With root "/r/", program "app.exe", instance 2 and name "main.log" the result looks like
// "/r/app_2/main_2024-03-05_14_07_09.txt". Instance 0 adds no suffix, so separate instances write
// to separate folders.
std::wstring xFileLog::MakeFileName() {
  xAutoLock lock(&m_cs);
  std::string program = xChangeFileExtA(m_strProgram, "");
  if (m_nInstance != 0) program = xFormatA("%s_%d", program.c_str(), m_nInstance);
  std::wstring folder = m_strRoot + xA2W(program) + L"/";
  if (!xDirExists(folder)) xCreateDirTree(folder);
  return folder + NameWithoutExt(m_strName) + L"_" +
         xDateTime::Format(L"yyyy-mm-dd_hh_mi_ss", xDateTime::Now()) + L".txt";
}

std::wstring xFileLog::GetFilePath() {
  xAutoLock lock(&m_cs);
  return m_strFilePath;
}

// The caller holds the lock. The size limit is not tested here, so raw, hex and blank-line output
// can pass it until the next WriteLine rolls the file over.
void xFileLog::WriteLocked(const std::string& bytes, bool echo) {
  m_file.Write(bytes.data(), bytes.size());
  if (echo && m_nEcho) xConsoleWrite(bytes.c_str());
}

// Starts the next file; one named in the same second as the current one gets a number, so the
// file just written is never emptied.
void xFileLog::RollOverIfFull() {
  if (!m_file.IsLargerThan(kMaxFileSize)) return;
  m_file.Close();
  const std::wstring fresh = MakeFileName();
  std::wstring next = fresh;
  // MakeFileName ends every path in ".txt", so dropping four characters leaves the stem:
  // "main_09.txt" is followed by "main_09_1.txt", then "main_09_2.txt". The comparison with the
  // current path holds even if that file has been removed from the disk.
  const std::wstring stem = fresh.substr(0, fresh.size() - 4);
  for (int n = 1; next == m_strFilePath || PathExists(next); ++n)
    next = stem + L"_" + std::to_wstring(n) + L".txt";
  m_strFilePath = next;
  m_file.Open(xW2A(next), true);
}

void xFileLog::WriteLine(const std::string& prefix, std::string text, bool keepOwnLineEnd) {
  // The limit applies to the text alone, in bytes, so the prefix and line end come on top. A text
  // cut here loses its own final newline and gets the standard line end instead.
  if (text.size() > kMaxText) text.resize(kMaxText);
  std::string line = prefix + text;
  // With keepOwnLineEnd "done\n" is written as it stands; without it the same text gets a second
  // line end and leaves a blank line.
  if (!(keepOwnLineEnd && !text.empty() && text.back() == '\n')) line += kLineEnd;
  WriteLocked(line, true);
  RollOverIfFull();
}

void xFileLog::PrintA(const char* format, ...) {
  xAutoLock lock(&m_cs);
  if (!m_file.IsOpen()) return;
  va_list args;
  va_start(args, format);
  std::string text = FormatNarrow(format, args);
  va_end(args);
  // The time is taken while the lock is held, so lines stand in the file in the order of their
  // stamps as long as the clock is not set back.
  WriteLine(TimePrefix() + " ", std::move(text), false);
}

void xFileLog::Print(const wchar_t* format, ...) {
  xAutoLock lock(&m_cs);
  if (!m_file.IsOpen()) return;
  va_list args;
  va_start(args, format);
  std::wstring text = FormatWide(format, args);
  va_end(args);
  WriteLine(TimePrefix() + " ", xW2A(text), false);
}

// The text is passed as an argument, never as the format, so percent signs in it are printed
// literally.
void xFileLog::PrintStr(std::wstring text) { Print(L"%ls", text.c_str()); }

void xFileLog::WriteLogA(int level, const char* sourceFile, const char* format, ...) {
  if (level < m_nLevel) return;
  xAutoLock lock(&m_cs);
  if (!m_file.IsOpen()) return;
  // The source name is only remembered here; unlike WriteLogW, this writer does not put it in the
  // line.
  m_strSourceFile = xGetFileNameA(sourceFile ? sourceFile : "");
  va_list args;
  va_start(args, format);
  std::string text = FormatNarrow(format, args);
  va_end(args);
  WriteLine(TimePrefix() + " ", std::move(text), false);
}

void xFileLog::WriteLogW(int level, const char* sourceFile, int line, const wchar_t* format,
                         ...) {
  if (level < m_nLevel) return;
  xAutoLock lock(&m_cs);
  if (!m_file.IsOpen()) return;
  m_strSourceFile = xGetFileNameA(sourceFile ? sourceFile : "");
  va_list args;
  va_start(args, format);
  std::wstring text = FormatWide(format, args);
  va_end(args);
  // The location joins the prefix, as in "[main.cpp,42] ", and a newline ending the message is
  // kept as the line end.
  WriteLine(TimePrefix() + xFormatA("[%s,%d] ", m_strSourceFile.c_str(), line), xW2A(text), true);
}

void xFileLog::SetLocation(const char* function, const char* sourceFile, int line) {
  xAutoLock lock(&m_cs);
  m_strFunction = function ? function : "";
  m_strSourceFile = xGetFileNameA(sourceFile ? sourceFile : "");
  m_nLine = line;
}

void xFileLog::WriteRaw(const void* data, int count) {
  xAutoLock lock(&m_cs);
  // A negative count must stop here, since the cast to size_t below would make it enormous.
  if (!m_file.IsOpen() || data == nullptr || count <= 0) return;
  WriteLocked(std::string(static_cast<const char*>(data), static_cast<size_t>(count)), false);
}

void xFileLog::WriteHex(const void* data, int count) {
  xAutoLock lock(&m_cs);
  if (!m_file.IsOpen()) return;
  std::string hex;
  // Unsigned bytes keep FF from being widened to FFFFFFFF. The bytes 0A FF print as "0A FF "; null
  // data or a count of zero or less leaves just the line end.
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  for (int i = 0; bytes && i < count; ++i) hex += xFormatA("%02X ", bytes[i]);
  WriteLocked(hex + kLineEnd, true);
}

void xFileLog::WriteNewLine() {
  xAutoLock lock(&m_cs);
  if (!m_file.IsOpen()) return;
  WriteLocked(kLineEnd, true);
}

int32_t xGetInstanceIndex() { return GetInstanceIndex(); }

void xConsoleWrite(const char* text) {
  if (text == nullptr) return;
  std::fputs(text, stdout);
  // Flushed at once so that the text is visible even if the process ends abruptly afterwards.
  std::fflush(stdout);
}

void xDeleteOldLogs(std::wstring folder, std::wstring nameFilter, int days) {
  xDeleteOldFiles(std::move(folder), days, L".txt", std::move(nameFilter), true, true);
}

void xTrace(const char*, ...) {}

xFuncTracker::xFuncTracker(const char* sourceFile, int line, const char* function, int threshold,
                           int level)
    : m_bEnabled(level >= threshold) {
  if (!m_bEnabled) return;
  m_strFunction = function ? function : "";
  xFileLog::GetInstance()->SetLocation(m_strFunction.c_str(), sourceFile, line);
  xFileLog::GetInstance()->PrintA("%s Enter", m_strFunction.c_str());
}

xFuncTracker::~xFuncTracker() {
  if (m_bEnabled) xFileLog::GetInstance()->PrintA("%s Leave", m_strFunction.c_str());
}

void xFuncTracker::LogResult(int value) {
  if (m_bEnabled) xFileLog::GetInstance()->PrintA("%s => %d", m_strFunction.c_str(), value);
}
