// The foundation's own text log: time-stamped lines in a file under a log folder, each line
// also on standard output, a new file once the current one passes 10,240,000 bytes. Every
// writer does nothing until Open has found a file.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/xCriticalSection.h"
#include "foundation/xRollingFile.h"
#include "foundation/xSingleInstance.h"

class xFileLog : public xSingleInstance<xFileLog> {
 public:
  xFileLog();
  xFileLog(std::wstring root, std::wstring name);
  virtual ~xFileLog();
  xFileLog(const xFileLog&) = delete;
  xFileLog& operator=(const xFileLog&) = delete;

  // The process's one log.
  static xFileLog* GetInstance();

  // Opens the file of `name` (its extension dropped) under root/<program>[_n]/; an empty root
  // is the program folder's "Log/". Reads LEVEL of section LOG in the program folder's
  // "LOG.INI" (default 1) and deletes this log's files of more than three days.
  void Open(std::wstring root, std::wstring name);
  // Path of a new file for the current second; creates its folder.
  std::wstring MakeFileName();

  void PrintA(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Print(const wchar_t* format, ...);
  void PrintStr(std::wstring text);
  // Written only when level >= the log's level.
  void WriteLogA(int level, const char* sourceFile, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  void WriteLogW(int level, const char* sourceFile, int line, const wchar_t* format, ...);
  void SetLocation(const char* function, const char* sourceFile, int line);
  // The bytes unchanged: no prefix, no line end, no copy to standard output.
  void WriteRaw(const void* data, int count);
  // "%02X " per byte, then a line end.
  void WriteHex(const void* data, int count);
  void WriteNewLine();

  int GetLevel() const { return m_nLevel; }
  std::wstring GetFilePath();

 private:
  void WriteLine(const std::string& prefix, std::string text, bool keepOwnLineEnd);
  void WriteLocked(const std::string& bytes, bool echo);
  void RollOverIfFull();

  xCriticalSection m_cs;
  xRollingFile m_file;
  std::wstring m_strFilePath;
  std::string m_strFunction = "NA";
  std::string m_strSourceFile;
  int32_t m_nLine = 0;
  std::string m_strProgram;  // the program's own file name, empty until Open
  std::wstring m_strRoot;
  std::wstring m_strName;
  int32_t m_nLevel = 1;
  int32_t m_nEcho = 1;
  int32_t m_nInstance = 0;
};

// The "/instanceindex=" number of the command line (0 when absent or negative).
int32_t xGetInstanceIndex();
// Writes the text to standard output as it is.
void xConsoleWrite(const char* text);
// Deletes ".txt" files whose names contain `nameFilter` and that are older than `days`,
// through the subfolders, removing folders it empties.
void xDeleteOldLogs(std::wstring folder, std::wstring nameFilter, int days);
void xTrace(const char* format, ...);

// Writes "<name> Enter" now and "<name> Leave" at scope end into the process's log, when
// level >= threshold.
class xFuncTracker {
 public:
  xFuncTracker(const char* sourceFile, int line, const char* function, int threshold, int level);
  virtual ~xFuncTracker();
  xFuncTracker(const xFuncTracker&) = delete;
  xFuncTracker& operator=(const xFuncTracker&) = delete;
  void LogResult(int value);

 private:
  std::string m_strFunction;
  bool m_bEnabled;
};
