// The program-wide log: rolling files under <program folder>/Log/<program>[_n]/, threshold
// LEVEL of section LOG in "LOG.INI" of the program folder (re-read at most once a minute),
// every line echoed to standard output.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "foundation/xRollingFile.h"
#include "platform/win/WinTypes.h"

class CFileLogger {
 public:
  static constexpr int kMaxText = 10240;
  static constexpr int64_t kRollOverSize = 0x100000;

  // The log of this process: program folder, program name and instance index.
  CFileLogger();
  // A log of the given program folder (ending in "/"), name and instance index.
  CFileLogger(const std::string& programDir, const std::string& programName, int instanceIndex);
  CFileLogger(const CFileLogger&) = delete;
  CFileLogger& operator=(const CFileLogger&) = delete;
  ~CFileLogger();

  void WriteLog(int32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void WriteRaw(int32_t level, const char* text);
  // Text, two blanks when a format is given, then the data as upper-case hex, on one line.
  void WriteLogHex(int32_t level, const void* data, int32_t length, const char* format, ...)
      __attribute__((format(printf, 5, 6)));

  void SetLogName(const char* name);
  // Until the next reading of "LOG.INI".
  void SetLevel(int32_t level) { m_level = level; }
  void SetSize(int32_t size) { m_size = ClampSize(size); }
  int32_t GetLevel() const { return m_level; }
  int32_t GetSize() const { return m_size; }
  // Off for a service run: there is no console to echo to.
  void SetConsoleEcho(bool echo) { m_echo = echo; }
  // How often "LOG.INI" is re-read, 60000 ms; tests shorten it.
  void SetSettingsPeriodMs(uint32_t ms) { m_settingsPeriodMs = ms; }
  std::string GetLogDir() const { return m_logDir; }
  std::string GetFileName();
  // Closes the current file; the next line opens a new one.
  void Close();

 private:
  static int32_t ClampSize(int32_t size) { return (size < 6 || size > 1024) ? 5 : size; }
  void CheckSettings();
  void ReadSettings();       // caller holds m_lock
  void WriteLine();          // m_text is the text; caller holds m_lock
  bool OpenFile();           // caller holds m_lock
  void FormatText(const char* format, va_list args);

  std::string m_settingsPath;
  std::atomic<int32_t> m_size{5};
  std::atomic<int32_t> m_level{2};
  std::string m_logDir;
  std::string m_fileName;
  SYSTEMTIME m_stamp1{};
  SYSTEMTIME m_stamp2{};
  xRollingFile m_file;
  std::mutex m_lock;
  char m_logName[MAX_PATH] = {};
  char m_text[kMaxText + 1] = {};
  char m_line[kMaxText + 3] = {};
  std::atomic<int64_t> m_lastSettingsRead{0};
  std::atomic<uint32_t> m_settingsPeriodMs{60000};
  std::atomic<bool> m_echo{true};
};

// Created on the first call; never freed, since other threads and static destructors may
// still log while the process ends.
CFileLogger* GetFileLogger();
// Silences every log of the process for good and closes the file.
void ReleaseFileLogger();
