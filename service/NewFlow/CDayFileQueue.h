// The queued files of one device and one day: a list in queue order (restored rows first,
// then files as they were found) and the same items by CRC. Owns its items.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "foundation/xCriticalSection.h"
#include "platform/houndkit/houndkit.h"
#include "platform/tablewell/tablewell.h"
#include "service/NewFlow/CFileQueueItem.h"

class CDayFileQueue {
 public:
  CDayFileQueue(int32_t dayKey, const std::string& devIdno, const std::string& vehiName);
  CDayFileQueue(const CDayFileQueue&) = delete;
  CDayFileQueue& operator=(const CDayFileQueue&) = delete;
  ~CDayFileQueue();

  // Restores the day's down_file_queue rows as items that know only their CRC and state.
  void LoadFromDB(int32_t dayKey);
  // Queues the records not yet known (recording files are skipped); a restored item of the
  // same CRC gets its record back and keeps its state.
  void AddFiles(int32_t dayKey, const std::vector<QueueFileInfo>& records, HOUNDKIT_HANDLE dog);
  void ResetFailures(const std::vector<QueueFileInfo>& records, HOUNDKIT_HANDLE dog);
  // The next item to download, in list order; picked items are in state 5.
  CFileQueueItem* GetNextItem(HOUNDKIT_HANDLE dog);
  CFileQueueItem* FindItem(int32_t taskType, int32_t taskId);
  int SetItemStatus(int32_t taskType, int32_t taskId, int32_t state);
  // Hands the changed rows to the asynchronous database log.
  void Flush(TW_HLOG log, HOUNDKIT_HANDLE dog);
  // Snapshots of the items in state 5 with a job; those without one are failed.
  int GetDownRecInfos(const std::string& devIP, std::vector<DownRecInfo>& out,
                      const std::string& vehiName);
  int GetProgressInfos(const std::string& devIP, std::vector<DownProgressInfo>& out,
                       const std::string& vehiName);
  void Clear();
  // True while a download job holds one of the items.
  bool HasJobAttached();

  int32_t GetDayKey() const { return m_nDayKey; }
  size_t GetCount();

 private:
  template <typename Info, typename Fill>
  int Snapshot(std::vector<Info>& out, const std::string& vehiName, Fill fill);

  xCriticalSection m_lock;
  std::list<CFileQueueItem*> m_items;
  std::map<int32_t, CFileQueueItem*> m_byCRC;
  std::string m_strDevIDNO;
  std::string m_strVehiName;
  int32_t m_nDayKey;
};
