/*
 * Keeps a map of downloads keyed by device IDNO, with m_mapLock guarding the map. A device enters
 * through TakeDevice and leaves through StopDeviceDownload, ManageDownload or StopAllDevice. Each
 * of these moves the owning pointer out under the lock and stops the download after releasing it,
 * so other users of the map do not wait for a worker to end. Reports go out on sender threads that
 * hold a pointer back to the manager, so the destructor waits for their count to reach zero. The
 * tick fields pace the requests, the management pass and the reports.
 */
#include "service/devicedownload/CMgrDownload.h"

#include <chrono>
#include <thread>

#include "foundation/CFileLogger.h"
#include "foundation/xLazyInstance.h"
#include "platform/houndkit/houndkit.h"
#include "platform/signon/signon.h"
#include "platform/win/WinTypes.h"
#include "service/devicedownload/xSendDownStatusThread.h"

namespace {

// The login thread and the host's threads may ask for the manager first at the same time.
xLazyInstance<CMgrDownload> g_mgrDownload;

// The login session in a log line: its first 4 characters.
std::string MaskSession(const std::string& session) {
  // A session of up to 4 characters is returned unchanged; "abcdefgh" becomes "abcd****". The tail
  // has a fixed width, so it does not show the real length.
  return session.size() <= 4 ? session : session.substr(0, 4) + "****";
}

}  // namespace

CMgrDownload* MGRDownloadIns() { return g_mgrDownload.Get(); }

void DELMGRDownload() { g_mgrDownload.Delete(); }

CMgrDownload::CMgrDownload(const DeviceDownloadContext& context)
    : m_context(context),
      m_intervals{{1, 120000}, {2, 120000}, {3, 600000}, {4, 120000}, {5, 120000}} {
  // The copied context is pointed at this object's own counters before any device is made from it,
  // so the devices' context refers to memory that lives as long as the manager.
  m_context.fileCount = &m_nFileCount;
  m_context.deviceCount = &m_nDeviceCount;
  // Every interval counts from construction. The first management pass therefore comes after 15 s
  // at the earliest, and the first device request after 10 s, although m_bRequestNow is already
  // set.
  m_deviceSuccessTick = m_deviceAttemptTick = m_manageTick = m_sendTick = m_sendAttemptTick =
      m_context.Now();
}

CMgrDownload::~CMgrDownload() {
  // StopWork returns at once when no thread runs, so the devices and the stopped list are emptied
  // here again for a manager that was never started.
  StopWork();
  StopAllDevice();
  {
    CAutoLock lock(&m_stoppedLock);
    m_stopped.clear();
  }
  // A sender still running reaches this object: wait until the last has gone.
  std::unique_lock<std::mutex> lock(m_senderLock);
  // The predicate makes the wait return at once when no sender is alive, even if the last one
  // signalled before this point.
  m_senderGone.wait(lock, [this] { return m_nSenders == 0; });
}

// Also returns 0 when the thread could not be started, so a caller that must tell the two cases
// apart has to ask IsRunning.
int CMgrDownload::StartWork() {
  if (m_thread.IsRunning()) return 0;
  return m_thread.StartThread(&CMgrDownload::ManageProcess, this) ? 1 : 0;
}

int CMgrDownload::StopWork() {
  if (!m_thread.IsRunning()) return 0;
  m_thread.StopThread(INFINITE);
  StopAllDevice();
  // The devices stopped on the login server's request end with the thread.
  std::vector<std::unique_ptr<CDeviceDownload>> stopped;
  {
    CAutoLock lock(&m_stoppedLock);
    // Swapping into a local list keeps m_stoppedLock short: the devices are destroyed by the clear
    // below, after the lock is released.
    stopped.swap(m_stopped);
  }
  stopped.clear();
  return 1;
}

void CMgrDownload::StopDevices(std::vector<std::unique_ptr<CDeviceDownload>>& devices) {
  for (auto& device : devices) device->StopWork();
  devices.clear();
}

void CMgrDownload::StopDeviceDownload(const char* devIdno) {
  if (!devIdno) return;
  std::unique_ptr<CDeviceDownload> device;
  {
    CAutoLock lock(&m_mapLock);
    auto it = m_devices.find(devIdno);
    if (it == m_devices.end()) return;
    GetFileLogger()->WriteLog(1, "CMgrDownload::StopDeviceDownload Device:%s", devIdno);
    // The pointer is moved out before the erase, which would otherwise destroy the device while
    // the map lock is held.
    device = std::move(it->second);
    m_devices.erase(it);
  }
  // Outside the map lock: the login thread must not hold it while a worker ends.
  device->StopWork();
  device->RequestDayStop();
  CAutoLock stoppedLock(&m_stoppedLock);
  // The device is parked rather than freed, so its destruction is left to StopWork or the
  // destructor and does not run on the caller's thread.
  m_stopped.push_back(std::move(device));
}

void CMgrDownload::GetDownloadCounts(int32_t* devices, int32_t* files) const {
  if (devices) *devices = m_nDeviceCount;
  if (files) *files = m_nFileCount;
}

// GetDeviceFromServer calls this while it already holds m_mapLock, so that lock has to stay
// re-entrant for the same thread.
bool CMgrDownload::TakeDevice(const DownDevInfo& info) {
  const std::string idno = info.IDNO();
  CAutoLock lock(&m_mapLock);
  if (idno.empty() || m_devices.count(idno)) return false;
  auto device = std::make_unique<CDeviceDownload>(m_context);
  m_context.SetState(idno, DeviceDownloadStateTable::kDeviceStarted, false);
  device->SetDownDeviceInfo(info);
  device->StartWork();
  m_devices.emplace(idno, std::move(device));
  m_nDeviceCount = static_cast<int32_t>(m_devices.size());
  // Makes SendDownloadingDevices skip its 120 s interval, so a new device is reported early; the
  // 10 s gap between attempts still applies.
  m_bSendNow = true;
  return true;
}

bool CMgrDownload::TakeDevice(const std::string& devIdno) {
  DownDevInfo info{};
  SetFieldText(info.raw, sizeof info.raw, devIdno);
  return TakeDevice(info);
}

bool CMgrDownload::IsDeviceHeld(const std::string& devIdno) {
  CAutoLock lock(&m_mapLock);
  return m_devices.count(devIdno) != 0;
}

size_t CMgrDownload::GetHeldCount() {
  CAutoLock lock(&m_mapLock);
  return m_devices.size();
}

size_t CMgrDownload::GetStoppedCount() {
  CAutoLock lock(&m_stoppedLock);
  return m_stopped.size();
}

int CMgrDownload::GetLiveSenders() {
  std::lock_guard<std::mutex> lock(m_senderLock);
  return m_nSenders;
}

void CMgrDownload::SenderBorn() {
  std::lock_guard<std::mutex> lock(m_senderLock);
  ++m_nSenders;
}

void CMgrDownload::SenderGone() {
  std::lock_guard<std::mutex> lock(m_senderLock);
  // Notifying under the lock keeps the destructor from leaving its wait, and destroying the
  // condition variable, before notify_all has returned.
  if (--m_nSenders == 0) m_senderGone.notify_all();
}

// After a success the next request waits 90 s; after a failure m_bRequestNow or the old success
// tick lets it repeat after 10 s. A full manager asks for nothing and leaves both ticks alone.
void CMgrDownload::GetDeviceDownload() {
  if (!SIGNON_GetLoginSuc()) {
    GetFileLogger()->WriteLog(2, "CMgrDownload::GetDeviceDownload, Server not login yet.");
    return;
  }
  if (!m_bRequestNow && !m_context.Elapsed(m_deviceSuccessTick, kDeviceRequestMs)) return;
  if (static_cast<int>(GetHeldCount()) >= m_context.getMaxDevice() ||
      !m_context.Elapsed(m_deviceAttemptTick, kDeviceAttemptMs))
    return;
  if (GetDeviceFromServer()) {
    m_deviceSuccessTick = m_context.Now();
    m_bRequestNow = false;
  }
  m_deviceAttemptTick = m_context.Now();
}

bool CMgrDownload::GetDeviceFromServer() {
  const int maxDevice = m_context.getMaxDevice();
  const int held = static_cast<int>(GetHeldCount());
  GetFileLogger()->WriteLog(2, "CMgrDownload::GetDeviceFromServer MaxDevice:%d, IdleCount:%d, DownSvr Session=%s, IP=%s, Port=%d",
                            maxDevice, maxDevice - held, MaskSession(SIGNON_GetSession()).c_str(),
                            SIGNON_GetSvrIP().c_str(), SIGNON_GetSvrPort());
  // With a maximum of 10 and 4 devices held, this sends 10, 6, 0.
  const int32_t request[3] = {maxDevice, maxDevice - held, 0};
  // Starts as a failure code, so a result that was never filled in is not taken for success. The
  // round trip to the server is made before m_mapLock is taken.
  BYTE result = 1;
  std::vector<uint8_t> reply;
  int32_t owner = 0, alloc = 0;
  std::vector<DownDevInfo> devices;
  if (!m_context.sendRequest(DOWN_SVR_SUB_GET_DEVICE, request, sizeof request,
                             DOWN_SVR_SUB_GET_DEVICE_ACK, &result, &reply) ||
      result != 0 || !ReadDeviceReply(reply.data(), reply.size(), &owner, &alloc, &devices))
    return false;
  GetFileLogger()->WriteLog(1, "CMgrDownload::GetDeviceFromServer OwnerCount:%d, AllocCount:%d", owner, alloc);
  CAutoLock lock(&m_mapLock);
  for (const DownDevInfo& info : devices) {
    const std::string idno = info.IDNO();
    if (idno.empty() || m_devices.count(idno)) continue;
    // The size is read anew on each turn because TakeDevice adds to the map. With a maximum of 10,
    // 9 held and 3 new devices in the reply, the first is taken and the other two are logged and
    // skipped.
    if (static_cast<int>(m_devices.size()) < maxDevice) {
      GetFileLogger()->WriteLog(2, "CMgrDownload::GetDeviceFromServer Alloc Device:%s", idno.c_str());
      TakeDevice(info);
    } else {
      GetFileLogger()->WriteLog(1, "CMgrDownload::GetDeviceFromServer Max Download Skip Device:%s", idno.c_str());
    }
  }
  m_nDeviceCount = static_cast<int32_t>(m_devices.size());
  GetFileLogger()->WriteLog(2, "CMgrDownload::GetDeviceFromServer, current wifi device count :%d, limitation=%d",
                            static_cast<int>(m_devices.size()), maxDevice);
  return true;
}

void CMgrDownload::ManageDownload(HOUNDKIT_HANDLE dog) {
  if (!m_context.Elapsed(m_manageTick, kManageMs)) return;
  std::vector<std::string> finished, stopped;
  std::vector<std::unique_ptr<CDeviceDownload>> ended;
  std::vector<DownRecInfo> status;
  {
    CAutoLock lock(&m_mapLock);
    for (auto it = m_devices.begin(); it != m_devices.end();) {
      CDeviceDownload& device = *it->second;
      const bool silent = m_context.stateTable->IsIdleTooLongAt(it->first, m_intervals,
                                                                kSilenceDefaultMs, m_context.Now());
      int planStatus = 0;
      const bool done = device.GetPlanResult(&planStatus);
      if (!silent && !done) {
        device.CollectStatus(status);
        ++it;
        continue;
      }
      // Silence outweighs a plan result: a device that is silent and also done with status 3 is
      // reported as stopped, not as finished.
      if (silent) {
        GetFileLogger()->WriteLog(1, "CMgrDownload::ManageDownload, No Data Received in %d seconds, Stop work, Device:%s, Status:%d",
                                  static_cast<int>(kSilenceDefaultMs / 1000), it->first.c_str(), planStatus);
        m_context.stateTable->Remove(it->first);
      } else {
        GetFileLogger()->WriteLog(1, "CMgrDownload::ManageDownload StopWork Device:%s, Status:%d",
                                  it->first.c_str(), planStatus);
      }
      (done && planStatus == 3 && !silent ? finished : stopped).push_back(it->first);
      ended.push_back(std::move(it->second));
      it = m_devices.erase(it);
    }
    m_nDeviceCount = static_cast<int32_t>(m_devices.size());
    // Counts only the files of the devices that stay, since CollectStatus was not called for the
    // ended ones.
    m_nFileCount = static_cast<int32_t>(status.size());
  }
  // Outside the map lock: a worker may take its time to end.
  for (auto& device : ended) {
    device->StopWork();
    // Fed after each device, so that stopping a long list does not add up to one long gap for the
    // watchdog.
    HOUNDKIT_FeedThrdDog(dog);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ended.clear();
  StartSender(finished, stopped, {});
  m_manageTick = m_context.Now();
}

bool CMgrDownload::StartSender(const std::vector<std::string>& finished,
                               const std::vector<std::string>& stopped,
                               const std::vector<std::string>& downloading) {
  // The pointer is not kept, so m_nSenders is the manager's only knowledge of live senders. A
  // failed allocation becomes false instead of an exception.
  auto* sender = new (std::nothrow) xSendDownStatusThread(this);
  if (!sender) return false;
  sender->SetLists(finished, stopped, downloading);
  sender->Start();
  return true;
}

void CMgrDownload::SendDownloadingDevices() {
  if (!m_bSendNow && !m_context.Elapsed(m_sendTick, kSendMs)) return;
  if (!m_context.Elapsed(m_sendAttemptTick, kSendAttemptMs)) return;
  std::vector<std::string> downloading;
  {
    CAutoLock lock(&m_mapLock);
    for (const auto& [idno, device] : m_devices) downloading.push_back(idno);
  }
  const bool started = StartSender({}, {}, downloading);
  if (started) m_sendTick = m_context.Now();
  // When no sender could be made, the flag stays set and m_sendTick keeps its old value, so the
  // next try comes after 10 s instead of 120 s.
  m_bSendNow = !started;
  m_sendAttemptTick = m_context.Now();
}

// Appends to the caller's list without clearing it; devices may be null.
void CMgrDownload::GetDownloadStatus(int32_t* devices, std::vector<DownRecInfo>& list) {
  CAutoLock lock(&m_mapLock);
  for (const auto& [idno, device] : m_devices) device->CollectStatus(list);
  if (devices) *devices = static_cast<int32_t>(m_devices.size());
}

void CMgrDownload::StopAllDevice() {
  std::vector<std::unique_ptr<CDeviceDownload>> devices;
  {
    CAutoLock lock(&m_mapLock);
    for (auto& [idno, device] : m_devices) devices.push_back(std::move(device));
    m_devices.clear();
  }
  StopDevices(devices);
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
