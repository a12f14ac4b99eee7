#include "service/NewFlow/CDownloadManager.h"

#include "foundation/xTick.h"
#include "platform/houndkit/houndkit.h"
#include "service/core/CDownSvrSettings.h"

void CDownloadManager::SetHasSetSvrWLanAddr() {
  xAutoLock hold(&m_lock);
  m_bHasSetSvrWLanAddr = true;
}

bool CDownloadManager::HasSetSvrWLanAddr() {
  xAutoLock hold(&m_lock);
  return m_bHasSetSvrWLanAddr;
}

void CDownloadManager::Execute() {
  HOUNDKIT_HANDLE dog = nullptr;
  HOUNDKIT_AddThrdDogEx(&dog, "NewFlow\\DownloadManager", 130);
  int64_t lastReload = 0;
  while (!IsTerminated()) {
    if (lastReload == 0 || xIsTickElapsed(lastReload, uint32_t{10000})) {
      DownSvrDownloadSettings settings;
      m_settings.LoadDownloadSettings(settings);
      lastReload = xGetTickCount64();
    }
    SleepMs(100);
    HOUNDKIT_FeedThrdDog(dog);
  }
  HOUNDKIT_DelThrdDog(dog);
}
