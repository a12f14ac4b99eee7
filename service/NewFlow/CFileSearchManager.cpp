#include "service/NewFlow/CFileSearchManager.h"

#include "platform/houndkit/houndkit.h"

void CFileSearchManager::GetDownloadStatus(int& deviceCount, std::vector<DownRecInfo>&) {
  deviceCount = 0;
}

void CFileSearchManager::Execute() {
  HOUNDKIT_HANDLE dog = nullptr;
  HOUNDKIT_AddThrdDogEx(&dog, "NewFlow\\FileSearchManager", 764);
  while (!IsTerminated()) {
    SleepSeconds(3);
    HOUNDKIT_FeedThrdDog(dog);
  }
  HOUNDKIT_DelThrdDog(dog);
}
