#include "service/devicedownload/CMgrDownload.h"

#include "foundation/CFileLogger.h"
#include "foundation/xLazyInstance.h"
#include "platform/houndkit/houndkit.h"
#include "platform/win/WinTypes.h"

namespace {

// The login thread and the host's threads may ask for the manager first at the same time.
xLazyInstance<CMgrDownload> g_mgrDownload;

}  // namespace

CMgrDownload* MGRDownloadIns() { return g_mgrDownload.Get(); }

void DELMGRDownload() { g_mgrDownload.Delete(); }

CMgrDownload::~CMgrDownload() { StopWork(); }

int CMgrDownload::StartWork() {
  if (m_thread.IsRunning()) return 0;
  return m_thread.StartThread(&CMgrDownload::ManageProcess, this) ? 1 : 0;
}

int CMgrDownload::StopWork() {
  if (!m_thread.IsRunning()) return 0;
  m_thread.StopThread(INFINITE);
  StopAllDevice();
  return 1;
}

void CMgrDownload::StopDeviceDownload(const char* devIdno) {
  if (!devIdno) return;
  CAutoLock lock(&m_mapLock);
  auto it = m_devices.find(devIdno);
  if (it == m_devices.end()) return;
  GetFileLogger()->WriteLog(1, "CMgrDownload::StopDeviceDownload Device:%s", devIdno);
  it->second->StopWork();
  it->second->RequestDayStop();
  {
    CAutoLock stoppedLock(&m_stoppedLock);
    m_stopped.push_back(std::move(it->second));
  }
  m_devices.erase(it);
}

void CMgrDownload::GetDownloadCounts(int32_t* devices, int32_t* files) const {
  if (devices) *devices = m_nDeviceCount;
  if (files) *files = m_nFileCount;
}

bool CMgrDownload::TakeDevice(const std::string& devIdno) {
  CAutoLock lock(&m_mapLock);
  if (devIdno.empty() || m_devices.count(devIdno)) return false;
  auto device = std::make_unique<CDeviceDownload>(devIdno);
  device->StartWork();
  m_devices.emplace(devIdno, std::move(device));
  m_nDeviceCount = static_cast<int32_t>(m_devices.size());
  return true;
}

bool CMgrDownload::IsDeviceHeld(const std::string& devIdno) {
  CAutoLock lock(&m_mapLock);
  return m_devices.count(devIdno) != 0;
}

size_t CMgrDownload::GetStoppedCount() {
  CAutoLock lock(&m_stoppedLock);
  return m_stopped.size();
}

void CMgrDownload::StopAllDevice() {
  CAutoLock lock(&m_mapLock);
  for (auto& [idno, device] : m_devices) device->StopWork();
  m_devices.clear();
}

uint32_t CMgrDownload::ManageProcess(void* context) {
  auto* self = static_cast<CMgrDownload*>(context);
  GetFileLogger()->WriteLog(1, "CMgrDownload::ManageProcess Begin:%u", self->m_thread.GetThreadId());
  HOUNDKIT_HANDLE dog = nullptr;
  HOUNDKIT_AddThrdDogEx(&dog, "MgrDownload.cpp", 118);
  while (!self->m_thread.WaitForStop(1000)) HOUNDKIT_FeedThrdDog(dog);
  HOUNDKIT_DelThrdDog(dog);
  GetFileLogger()->WriteLog(1, "CMgrDownload::ManageProcess End:%u", self->m_thread.GetThreadId());
  return 0;
}
