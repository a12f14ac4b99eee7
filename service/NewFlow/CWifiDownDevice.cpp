/*
 * Runs the life of a pooled device record and passes search results through it. Acquiring takes a
 * record from the pool and gives it an IDNO, a new queue and new registries; releasing resets it
 * and puts it back, and the shared form does so when its last owner lets go. Found files go to the
 * queue and task summaries to the sink. The record lock covers short field accesses and swaps,
 * while adding files and running the sink work on copies taken under it.
 */
#include "service/NewFlow/CWifiDownDevice.h"

#include "foundation/xTick.h"

CWifiDownDevice::CWifiDownDevice() { Reset(); }

CWifiDownDevice::~CWifiDownDevice() { Reset(); }

void CWifiDownDevice::Init(const std::string& idno) {
  // Reset takes the lock itself, so it runs before the lock below is taken; it also drops the
  // queue and registries of an earlier use.
  Reset();
  xAutoLock hold(&m_lock);
  m_strDevIDNO = idno;
  m_pPlan = std::make_unique<CPlanRegistry>();
  m_pTasks = std::make_unique<CSearchTaskRegistry>(idno);
  m_pQueue = std::make_shared<CDeviceFileQueue>(idno);
}

void CWifiDownDevice::Reset() {
  std::shared_ptr<CDeviceFileQueue> queue;
  std::unique_ptr<CPlanRegistry> plan;
  std::unique_ptr<CSearchTaskRegistry> tasks;
  {
    xAutoLock hold(&m_lock);
    // -1 means not online since the reset, unlike the 0 that SetOnline stores when the device
    // comes online.
    m_tmOfflineSince = -1;
    m_bOnline = 0;
    m_nOnlineCheckStamp = 0;
    m_tmLastSearch = 0;
    m_bOfflineNotified = 0;
    m_bHasFileTask = 0;
    m_sink = nullptr;
    queue.swap(m_pQueue);
    plan.swap(m_pPlan);
    tasks.swap(m_pTasks);
  }
  // The queue's last holder deletes it; the registries go here, outside the record lock.
}

bool CWifiDownDevice::IsOnline() {
  xAutoLock hold(&m_lock);
  return m_bOnline != 0;
}

void CWifiDownDevice::SetOnline(int32_t flag) {
  xAutoLock hold(&m_lock);
  if (flag == 1) {
    m_bOfflineNotified = 0;
    m_tmOfflineSince = 0;
  } else if (flag == 0 && m_bOnline != 0) {
    // The time is set on the change from online to offline, so a repeated 0 does not restart it,
    // and a record not yet online keeps its -1.
    m_tmOfflineSince = xGetTickCount64();
  }
  m_bOnline = flag;
}

bool CWifiDownDevice::IsOfflineLongerThan(int64_t ms) {
  xAutoLock hold(&m_lock);
  // Without an online period since the reset the answer is true for whatever ms. Otherwise,
  // offline since tick 10,000 with ms 5,000 turns true at tick 15,001.
  if (m_tmOfflineSince == -1) return true;
  return m_tmOfflineSince != 0 && xGetTickCount64() - m_tmOfflineSince > ms;
}

bool CWifiDownDevice::IsSearchDue(int64_t ms) { return xGetTickCount64() - m_tmLastSearch > ms; }

void CWifiDownDevice::MarkSearchStarted() { m_tmLastSearch = xGetTickCount64(); }

void CWifiDownDevice::AddSearchResult(int32_t dayKey, const std::vector<QueueFileInfo>& records,
                                      const TaskSearchStateMap& states, HOUNDKIT_HANDLE dog) {
  // This copy keeps the queue alive through the calls below, even if a Reset drops the record's
  // own pointer meanwhile.
  std::shared_ptr<CDeviceFileQueue> queue = GetFileQueue();
  if (queue && !records.empty()) {
    HOUNDKIT_SetThrdDogStep(dog, 5000533);
    queue->SetVehiName(GetVehiName());
    HOUNDKIT_SetThrdDogStep(dog, 5000534);
    queue->AddFiles(dayKey, records, dog);
    HOUNDKIT_SetThrdDogStep(dog, 500055);
  }
  if (!states.empty()) {
    HOUNDKIT_SetThrdDogStep(dog, 5000536);
    TaskRecordsSink sink;
    {
      xAutoLock hold(&m_lock);
      // Copied here and called after the lock is released, so the sink may use this record's
      // methods, and a Reset meanwhile does not destroy the function being run.
      sink = m_sink;
    }
    if (sink) sink(states);
    HOUNDKIT_SetThrdDogStep(dog, 5000537);
  }
}

void CWifiDownDevice::ResetFailures(int32_t dayKey, const std::vector<QueueFileInfo>& records,
                                    HOUNDKIT_HANDLE dog) {
  std::shared_ptr<CDeviceFileQueue> queue = GetFileQueue();
  if (!queue || records.empty()) return;
  HOUNDKIT_SetThrdDogStep(dog, 5000538);
  queue->ResetFailures(dayKey, records, dog);
  HOUNDKIT_SetThrdDogStep(dog, 5000539);
}

std::string CWifiDownDevice::GetIDNO() {
  xAutoLock hold(&m_lock);
  return m_strDevIDNO;
}

std::string CWifiDownDevice::GetVehiName() {
  xAutoLock hold(&m_lock);
  return m_strVehiName;
}

void CWifiDownDevice::SetVehiName(const std::string& text) {
  xAutoLock hold(&m_lock);
  m_strVehiName = text;
}

std::string CWifiDownDevice::GetDevIP() {
  xAutoLock hold(&m_lock);
  return m_strDevIP;
}

void CWifiDownDevice::SetDevIP(const std::string& text) {
  xAutoLock hold(&m_lock);
  m_strDevIP = text;
}

std::shared_ptr<CDeviceFileQueue> CWifiDownDevice::GetFileQueue() {
  xAutoLock hold(&m_lock);
  return m_pQueue;
}

void CWifiDownDevice::SetHasFileTask(int32_t flag) {
  xAutoLock hold(&m_lock);
  m_bHasFileTask = flag;
}

bool CWifiDownDevice::HasFileTask() {
  xAutoLock hold(&m_lock);
  return m_bHasFileTask != 0;
}

void CWifiDownDevice::SetTaskRecordsSink(TaskRecordsSink sink) {
  xAutoLock hold(&m_lock);
  m_sink = std::move(sink);
}

bool CWifiDownDevice::IsQueueInUse() {
  xAutoLock hold(&m_lock);
  if (!m_pQueue) return false;
  // Under the scheduler's device lock a count of one means no caller holds the queue.
  return m_pQueue.use_count() > 1 || m_pQueue->HasJobAttached();
}

CWifiDownDevice* AcquireWifiDownDevice(const std::string& idno) {
  CWifiDownDevice* device = GetWifiDownDevicePool().Get();
  if (device) device->Init(idno);
  return device;
}

void ReleaseWifiDownDevice(CWifiDownDevice* device) {
  if (device == nullptr || !device->IsSafeMemory()) return;
  // Resetting before Put means that a record waiting in the pool keeps no queue, registry or sink
  // alive.
  device->Reset();
  GetWifiDownDevicePool().Put(device, kObjPoolTrimIntervalMs);
}

std::shared_ptr<CWifiDownDevice> AcquireSharedWifiDownDevice(const std::string& idno) {
  CWifiDownDevice* device = AcquireWifiDownDevice(idno);
  if (device == nullptr) return nullptr;
  return std::shared_ptr<CWifiDownDevice>(device, &ReleaseWifiDownDevice);
}

CObjPool<CWifiDownDevice>& GetWifiDownDevicePool() {
  static auto* pool = new CObjPool<CWifiDownDevice>(10, 1024);
  return *pool;
}
