// The day queues of one device, oldest day first. A day is restored from down_file_queue
// the first time any operation uses it. Lock order: this queue, a day, an item, settings.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/xCriticalSection.h"
#include "service/NewFlow/CDayFileQueue.h"
#include "service/core/xSafeMemoryCheck.h"

class CDeviceFileQueue : public xSafeMemoryCheck {
 public:
  explicit CDeviceFileQueue(const std::string& devIdno);
  CDeviceFileQueue(const CDeviceFileQueue&) = delete;
  CDeviceFileQueue& operator=(const CDeviceFileQueue&) = delete;
  ~CDeviceFileQueue() override;

  void SetVehiName(const std::string& text);
  void SetDevIP(const std::string& text);
  // Creates and restores an absent day, all under this queue's lock.
  CDayFileQueue* GetOrCreateDay(int32_t dayKey, HOUNDKIT_HANDLE dog);
  void AddFiles(int32_t dayKey, const std::vector<QueueFileInfo>& records, HOUNDKIT_HANDLE dog);
  void ResetFailures(int32_t dayKey, const std::vector<QueueFileInfo>& records,
                     HOUNDKIT_HANDLE dog);
  int SetItemStatus(int32_t dayKey, int32_t taskType, int32_t taskId, int32_t state);
  CFileQueueItem* FindItem(int32_t dayKey, int32_t taskType, int32_t taskId);
  // The first pickable item of the oldest day that has one.
  CFileQueueItem* GetNextItem(HOUNDKIT_HANDLE dog);
  void Flush(TW_HLOG log, HOUNDKIT_HANDLE dog);
  int GetDownRecInfos(std::vector<DownRecInfo>& out);
  int GetProgressInfos(std::vector<DownProgressInfo>& out);
  void Clear();
  bool HasJobAttached();

  const std::string& GetDevIDNO() const { return m_strDevIDNO; }
  size_t GetDayCount();

 private:
  std::vector<CDayFileQueue*> CopyDays(std::string* devIP, std::string* vehiName);

  xCriticalSection m_lock;
  std::map<int32_t, CDayFileQueue*> m_days;
  std::string m_strDevIDNO;
  std::string m_strVehiName;
  std::string m_strDevIP;
};
