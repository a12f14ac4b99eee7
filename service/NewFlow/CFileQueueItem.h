// One device file of one day that the download engine has to fetch: its record, download
// state, counters, progress with a speed estimate, local path, and the two "changed" marks
// that tell the device queue's flush which of its rows (down_file_queue, down_file) to write.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/xCriticalSection.h"
#include "foundation/xDateTime.h"
#include "platform/houndkit/houndkit.h"
#include "service/NewFlow/DownProgressInfo.h"
#include "service/NewFlow/QueueFileInfo.h"
#include "platform/netwire/DownRecInfo.h"
#include "service/core/xSafeMemoryCheck.h"

// Item states; the numbering of down_file_task.Status.
enum FileQueueState : int32_t {
  kQueueFinished = 1,
  kQueueFailed = 2,
  kQueueWaiting = 3,
  kQueueDownloading = 5,
  kQueueGivenUp = 6,
  kQueueCancelled = 7,
};

class CFileQueueItem : public xSafeMemoryCheck {
 public:
  CFileQueueItem(int32_t dayKey, const std::string& devIdno, const std::string& vehiName);
  CFileQueueItem(const CFileQueueItem&) = delete;
  CFileQueueItem& operator=(const CFileQueueItem&) = delete;
  ~CFileQueueItem() override;

  int32_t GetStatus();
  // A different value also marks the queue row.
  void SetStatus(int32_t state);
  bool IsQueueChanged();
  void SetQueueChanged(int32_t flag);
  bool IsDownFileChanged();
  // Always marks the queue row too.
  void SetDownFileChanged(int32_t flag);
  int32_t GetFailCount();
  void IncFailCount();
  void ResetFailCount();
  int32_t GetTimeoutCount();
  void IncTimeoutCount();
  void ResetTimeoutCount();
  bool IsJobAttached();
  void SetJobAttached(int32_t flag);
  uint32_t GetCRC();
  void SetCRC(uint32_t crc);
  int32_t GetError();
  void SetError(int32_t code);
  // Read without the lock: the record changes only while the item is created or restored.
  const QueueFileInfo* GetQueueFileInfo();
  void SetQueueFileInfo(const QueueFileInfo& record);
  bool NeedQueueFileInfo();
  void SetNeedQueueFileInfo(int32_t flag);
  void SetTaskBegTime(const xDateTime& t);
  void SetTaskEndTime(const xDateTime& t);
  std::string GetDevIDNO();
  std::string GetVehiName();
  std::string GetDownSvrPath();
  void SetDevIDNO(const std::string& text);
  void SetVehiName(const std::string& text);
  void SetDownSvrPath(const std::string& text);
  int64_t GetDownLength();
  void SetDownLength(int64_t bytes);
  bool IsComplete();
  int32_t GetDayKey() const { return m_nDayKey; }

  // Accounts received data at a file offset; a different offset re-bases the count.
  void AddDownData(int64_t offset, int32_t length);
  // KB/s over the window since the last read of a second or more; the caller holds the lock.
  uint32_t GetSpeed();
  // State 2, or 6 once the failure count reached MaxFailed; finished and cancelled stay.
  void SetDownFailed();
  // The whole file is there (bytes above 0 also set the downloaded count).
  void MarkFinished(int64_t bytes);

  void GetUpdateQueueSQL(std::string& sql);
  void GetUpdateDownFileSQL(std::string& sql, HOUNDKIT_HANDLE dog);
  // False, and the record untouched, when the item has no file to report or is complete.
  bool GetDownRecInfo(const std::string& devIP, DownRecInfo& rec, const std::string& vehiName);
  bool GetProgressInfo(const std::string& devIP, DownProgressInfo& info,
                       const std::string& vehiName);

  xCriticalSection& GetLock() { return m_lock; }

  // The file's begin or end as a date-time; seconds past midnight run into the next day.
  static xDateTime FileTime(const QueueFileInfo& record, int32_t seconds);

 private:
  bool HasReportableFile() const;

  uint32_t m_nCRC = 0;
  int32_t m_nError = 0;
  QueueFileInfo m_record{};
  xDateTime m_tmTaskBeg;
  xDateTime m_tmTaskEnd;
  int32_t m_bNeedRecord = 1;
  std::string m_strDevIDNO;
  std::string m_strDownSvrPath;
  std::string m_strVehiName;
  xCriticalSection m_lock;
  int32_t m_bQueueChanged = 0;
  int32_t m_nStatus = kQueueWaiting;
  int32_t m_nFailCount = 0;
  int32_t m_nTimeoutCount = 0;
  int32_t m_bJobAttached = 0;
  int32_t m_bDownFileChanged = 0;
  int32_t m_nDayKey;
  uint32_t m_nSpeedKB = 0;
  int64_t m_nWindowBytes = 0;
  int64_t m_nWindowStart = 0;
  int64_t m_nDownLength = 0;
};
