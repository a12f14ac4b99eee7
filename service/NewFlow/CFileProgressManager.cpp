#include "service/NewFlow/CFileProgressManager.h"

#include "platform/houndkit/houndkit.h"

void CFileProgressManager::GetDownloadStatus(int& deviceCount, std::vector<DownRecInfo>& list) {
  CReadAutoLock hold(&m_lock);
  list.insert(list.end(), m_snapshot.begin(), m_snapshot.end());
  deviceCount = m_nDeviceCount;
}

void CFileProgressManager::Execute() {
  HOUNDKIT_HANDLE dog = nullptr;
  HOUNDKIT_AddThrdDogEx(&dog, "NewFlow\\FileProgressManager", 38);
  while (!IsTerminated()) {
    SleepSeconds(1);
    HOUNDKIT_FeedThrdDog(dog);
  }
  HOUNDKIT_DelThrdDog(dog);
}
