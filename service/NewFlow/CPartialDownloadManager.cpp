#include "service/NewFlow/CPartialDownloadManager.h"

#include <cstring>
#include <set>
#include <string>

#include "platform/houndkit/houndkit.h"

int CountDistinctDevices(const std::vector<DownRecInfo>& list) {
  std::set<std::string> ids;
  for (const DownRecInfo& rec : list)
    ids.emplace(rec.szDevIDNO, strnlen(rec.szDevIDNO, sizeof rec.szDevIDNO));
  return static_cast<int>(ids.size());
}

void CPartialDownloadManager::AppendDownloadStatus(int& deviceCount,
                                                   std::vector<DownRecInfo>& list) {
  xAutoLock hold(&m_lock);
  deviceCount = CountDistinctDevices(list);
}

void CPartialDownloadManager::Execute() {
  HOUNDKIT_HANDLE dog = nullptr;
  HOUNDKIT_AddThrdDogEx(&dog, "NewFlow\\PartialDownloadManager", 43);
  while (!IsTerminated()) {
    SleepMs(100);
    HOUNDKIT_FeedThrdDog(dog);
  }
  HOUNDKIT_DelThrdDog(dog);
}
