/*
 * Spreads a device's files over one queue per day and passes each request to the day it concerns.
 * Days are made on first use, and picking starts at the smallest day key. Calls that walk all days
 * for output first copy the day pointers, so that slow work does not hold up the device's lock.
 */
#include "service/NewFlow/CDeviceFileQueue.h"

CDeviceFileQueue::CDeviceFileQueue(const std::string& devIdno) : m_strDevIDNO(devIdno) {}

CDeviceFileQueue::~CDeviceFileQueue() { Clear(); }

// Days created later take the name from here; existing ones receive it with the next snapshot.
void CDeviceFileQueue::SetVehiName(const std::string& text) {
  xAutoLock lock(&m_lock);
  m_strVehiName = text;
}

void CDeviceFileQueue::SetDevIP(const std::string& text) {
  xAutoLock lock(&m_lock);
  m_strDevIP = text;
}

size_t CDeviceFileQueue::GetDayCount() {
  xAutoLock lock(&m_lock);
  return m_days.size();
}

// The lock is held through the database read, so a second caller for the same day waits and gets
// the restored queue, not a half-filled one. A key whose day was removed by Clear is filled with a
// new day.
CDayFileQueue* CDeviceFileQueue::GetOrCreateDay(int32_t dayKey, HOUNDKIT_HANDLE dog) {
  xAutoLock lock(&m_lock);
  HOUNDKIT_SetThrdDogStep(dog, 50005341);
  auto it = m_days.find(dayKey);
  if (it != m_days.end() && it->second != nullptr) {
    HOUNDKIT_SetThrdDogStep(dog, 50005342);
    return it->second;
  }
  HOUNDKIT_SetThrdDogStep(dog, 50005343);
  auto* day = new CDayFileQueue(dayKey, m_strDevIDNO, m_strVehiName);
  m_days[dayKey] = day;
  HOUNDKIT_SetThrdDogStep(dog, 50005344);
  day->LoadFromDB(dayKey);
  HOUNDKIT_SetThrdDogStep(dog, 50005345);
  return day;
}

// The device's lock is already released when the day does its work under its own lock.
void CDeviceFileQueue::AddFiles(int32_t dayKey, const std::vector<QueueFileInfo>& records,
                                HOUNDKIT_HANDLE dog) {
  GetOrCreateDay(dayKey, dog)->AddFiles(dayKey, records, dog);
}

void CDeviceFileQueue::ResetFailures(int32_t dayKey, const std::vector<QueueFileInfo>& records,
                                     HOUNDKIT_HANDLE dog) {
  GetOrCreateDay(dayKey, dog)->ResetFailures(records, dog);
}

// On a day first created by this call the result is 0, because restored items have no record to
// match yet. The same holds for FindItem.
int CDeviceFileQueue::SetItemStatus(int32_t dayKey, int32_t taskType, int32_t taskId,
                                    int32_t state) {
  return GetOrCreateDay(dayKey, nullptr)->SetItemStatus(taskType, taskId, state);
}

CFileQueueItem* CDeviceFileQueue::FindItem(int32_t dayKey, int32_t taskType, int32_t taskId) {
  return GetOrCreateDay(dayKey, nullptr)->FindItem(taskType, taskId);
}

// The map is sorted by key: with days 3 and 5, day 5 is asked only when day 3 has nothing to pick.
// Each day's lock is taken inside this one, so no code may take them the other way round.
CFileQueueItem* CDeviceFileQueue::GetNextItem(HOUNDKIT_HANDLE dog) {
  xAutoLock lock(&m_lock);
  HOUNDKIT_SetThrdDogStep(dog, 6001);
  for (auto& [key, day] : m_days) {
    if (day == nullptr) continue;
    HOUNDKIT_SetThrdDogStep(dog, 6002);
    if (CFileQueueItem* item = day->GetNextItem(dog)) return item;
  }
  HOUNDKIT_SetThrdDogStep(dog, 6003);
  return nullptr;
}

// Names and pointers are taken under one lock and so belong together. Either output may be null.
// The pointers are good until Clear deletes the days.
std::vector<CDayFileQueue*> CDeviceFileQueue::CopyDays(std::string* devIP,
                                                       std::string* vehiName) {
  xAutoLock lock(&m_lock);
  std::vector<CDayFileQueue*> days;
  for (auto& [key, day] : m_days)
    if (day != nullptr) days.push_back(day);
  if (devIP) *devIP = m_strDevIP;
  if (vehiName) *vehiName = m_strVehiName;
  return days;
}

void CDeviceFileQueue::Flush(TW_HLOG log, HOUNDKIT_HANDLE dog) {
  HOUNDKIT_SetThrdDogStep(dog, 5000631);
  // Day queues live as long as this queue, so the copy stays valid without the lock.
  std::vector<CDayFileQueue*> days = CopyDays(nullptr, nullptr);
  HOUNDKIT_SetThrdDogStep(dog, 5000632);
  for (CDayFileQueue* day : days) day->Flush(log, dog);
  HOUNDKIT_SetThrdDogStep(dog, 5000633);
}

// Appends to out and returns 1 when at least one day added an entry.
int CDeviceFileQueue::GetDownRecInfos(std::vector<DownRecInfo>& out) {
  std::string devIP, vehiName;
  int added = 0;
  for (CDayFileQueue* day : CopyDays(&devIP, &vehiName))
    if (day->GetDownRecInfos(devIP, out, vehiName)) added = 1;
  return added;
}

int CDeviceFileQueue::GetProgressInfos(std::vector<DownProgressInfo>& out) {
  std::string devIP, vehiName;
  int added = 0;
  for (CDayFileQueue* day : CopyDays(&devIP, &vehiName))
    if (day->GetProgressInfos(devIP, out, vehiName)) added = 1;
  return added;
}

// Days are asked one after another, so the answer may be out of date by the time it is used.
bool CDeviceFileQueue::HasJobAttached() {
  for (CDayFileQueue* day : CopyDays(nullptr, nullptr))
    if (day->HasJobAttached()) return true;
  return false;
}

void CDeviceFileQueue::Clear() {
  xAutoLock lock(&m_lock);
  for (auto it = m_days.begin(); it != m_days.end();) {
    if (it->second == nullptr) {
      it = m_days.erase(it);
      continue;
    }
    delete it->second;
    // The key stays with a null pointer, which the other methods skip or fill again; the next
    // Clear erases it.
    it->second = nullptr;
    ++it;
  }
}
