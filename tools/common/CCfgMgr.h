// The helper programs' store of named 64-bit counters in section FILELIST of one progress
// file. Values set here are cached and written back at most once a second; values never set
// by this process are read from the file at every call, so another process's updates show.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/win/WinTypes.h"
#include "tools/common/TSingleton.h"

class CCfgMgr {
 public:
  // Longest value text read from the file, in characters, the terminator included.
  static constexpr DWORD kValueChars = 259;
  // Least milliseconds between two write bursts of SetValue.
  static constexpr DWORD kFlushPeriodMs = 1000;

  CCfgMgr() = default;
  // Frees the cache and writes nothing: the program flushes before it returns.
  ~CCfgMgr() = default;
  CCfgMgr(const CCfgMgr&) = delete;
  CCfgMgr& operator=(const CCfgMgr&) = delete;

  void SetFilePath(const std::wstring& path) { m_filePath = path; }
  const std::wstring& GetFilePath() const { return m_filePath; }

  // The cached value, else the file's (0 when missing or not a number).
  void GetValue(const std::wstring& key, uint64_t* value);
  // Caches the value; flushes when more than a second has passed since the last burst.
  void SetValue(const std::wstring& key, uint64_t value);
  // Writes every cached value into the file, in key order; failures are not looked at.
  void Flush();

  DWORD GetLastFlushTick() const { return m_lastFlushTick; }
  void SetLastFlushTick(DWORD tick) { m_lastFlushTick = tick; }
  // True when more than kFlushPeriodMs have passed since the last burst.
  bool IsFlushDue() const;

 private:
  std::map<std::wstring, uint64_t> m_values;
  std::wstring m_filePath;
  DWORD m_lastFlushTick = 0;
};

// The process-wide store of the helper program.
inline CCfgMgr* GetCfgMgr() { return TSingleton<CCfgMgr>::Instance(); }
