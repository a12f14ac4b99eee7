// The progress-file writer. Values of the download jobs are cached under "file path#key" and
// written to their progress files ("FileList_<IDNO>_<yyyymmdd>.ini", section FILELIST) by a
// writer thread, up to 100 per pass every 5000 ms, each pass going on where the last one
// stopped and writing each file once; the rest at DeleteInstance.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "foundation/CThreadBase.h"
#include "foundation/xCriticalSection.h"

struct FileListItem {
  int64_t nValue = 0;
  std::wstring strFile;  // full path of the progress file
  std::wstring strKey;
};

using FileListItemMap = std::map<std::wstring, FileListItem>;

class CFileListManager {
 public:
  static CFileListManager* GetInstance();
  // Writes every cached value, then frees the manager.
  static void DeleteInstance();

  CFileListManager(const CFileListManager&) = delete;
  CFileListManager& operator=(const CFileListManager&) = delete;
  virtual ~CFileListManager();

  // 1 when started; 0 when it already runs or cannot be created.
  int StartWriteThread();
  // 1; waits without limit for the thread's end.
  int StopWriteThread();
  bool IsWriteThreadRunning() const { return m_writer.IsRunning(); }
  // Period of the writer's passes; tests shorten it before the thread starts.
  void SetWritePeriodMs(uint32_t ms) { m_nWritePeriodMs = ms; }

  // Cached only; a later write of the same file and key replaces the value.
  int WritePrivateFileListInt64(const std::wstring& key, int64_t value, const std::wstring& file);
  int WritePrivateFileListInt(const std::wstring& key, int32_t value, const std::wstring& file);
  // The cached value, else the file's (0 when missing or not a number).
  int64_t GetPrivateFileListInt(const std::wstring& key, const std::wstring& file);
  // The file's value only.
  uint32_t ReadPrivateFileListInt(const std::wstring& key, int32_t def, const std::wstring& file);
  // Removes the key from the file and drops a value still cached for it.
  int DeletePrivateFileListKey(const std::wstring& key, const std::wstring& file);

  // Takes up to count items in key order, only those of `file` when it is not null; without
  // a file it goes on after the last key it took before, wrapping around.
  int PopFileListItems(FileListItemMap& out, uint32_t count, const std::wstring* file);
  void WriteFileListItems(uint32_t count, const std::wstring* file);
  void FlushFileListItems(const std::wstring* file);
  size_t GetCachedCount();

 private:
  CFileListManager() = default;
  static uint32_t DoWriteFileListThrd(void* context);
  static std::wstring MakeCompositeKey(const std::wstring& file, const std::wstring& key);

  // Lock order where both are held: file lock, then cache lock. A pass holds the file lock
  // from its pop to its last write, so a read that misses the cache never sees the file
  // before a popped value reaches it, and a delete cannot be undone by a pass in flight.
  xCriticalSection m_fileLock;
  CThreadBase m_writer;
  xCriticalSection m_cacheLock;
  FileListItemMap m_cache;
  std::wstring m_strPassCursor;  // under the cache lock: the last key a writer pass took
  std::atomic<uint32_t> m_nWritePeriodMs{5000};
};

int FileListWriteInt(const std::wstring& file, const std::wstring& key, int64_t value);
// A missing value reads as 0 whatever the default.
int64_t FileListReadInt(const std::wstring& file, const std::wstring& key, int64_t def);
int FileListDeleteKey(const std::wstring& file, const std::wstring& key);
void FileListFlush(const std::wstring& file);

// "FileList_<IDNO>_<yyyymmdd>.ini"; a year below 1000 counts from 2000. The IDNO is made a
// safe name (no "/").
std::wstring MakeFileListName(const std::string& idno, uint32_t year, uint32_t month, uint32_t day);
// The folder of `path` (empty when it has none) + MakeFileListName.
std::wstring MakeFileListPath(const std::wstring& path, const std::string& idno, uint32_t year,
                              uint32_t month, uint32_t day);
