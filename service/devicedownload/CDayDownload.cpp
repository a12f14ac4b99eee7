/*
 * Fetches the recordings of one device for one day on a worker thread. StartWork stores the day,
 * the time windows and the kinds of file wanted, and the thread then runs one search after
 * another, collects the distinct records and downloads them, several at a time, until none is left
 * or one fails. The downloads are guarded by m_runningLock, while a copy of their progress has its
 * own m_statusLock, so a status query doesn't wait for polling. Where both locks are held,
 * m_runningLock is taken first.
 */
#include "service/devicedownload/CDayDownload.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "foundation/CFileLogger.h"
#include "foundation/TextTimeFuncs.h"
#include "platform/win/WinTime.h"
#include "platform/houndkit/houndkit.h"
#include "service/devicedownload/CDeviceDownload.h"
#include "service/devicedownload/DeviceDownloadContext.h"
#include "service/devicedownload/DeviceDownloadStateTable.h"
#include "service/core/DownSvrUtils.h"

CDayDownload::CDayDownload(const DeviceDownloadContext& context)
    : m_context(context), m_search(context) {
  Reset();
  GetFileLogger()->WriteLog(2, "CDayDownload::CDayDownload newed, %p", static_cast<void*>(this));
}

CDayDownload::~CDayDownload() {
  GetFileLogger()->WriteLog(2, "CDayDownload::~CDayDownload deleted , %p", static_cast<void*>(this));
  // The thread has to end before the downloads are cleared, since it works on the same list.
  // StopAllDown covers the case in which no thread is running.
  StopWork();
  StopAllDown();
}

// Without an owner the result is all zero. Its empty vehicle name makes CollectStatus leave out
// the placeholder entry.
DownDevStatus CDayDownload::GetDeviceStatus() const {
  if (m_owner) return m_owner->GetDownDeviceStatus();
  DownDevStatus none{};
  return none;
}

// Changes the worker's fields without a lock, so it may run only while the thread is stopped: in
// the constructor, and in StartWork after its check.
void CDayDownload::Reset() {
  memset(m_windows, 0, sizeof m_windows);
  m_alarmInfo = 0;
  m_fileAttrs.clear();
  m_alarmModes.clear();
  m_attrIndex = 0;
  memset(m_szDevIDNO, 0, sizeof m_szDevIDNO);
  m_year = m_month = m_day = 0;
  m_windowIndex = 0;
  m_bSearching = m_bSearchFinished = m_bSearchRetryWait = false;
  m_bFailed = m_bDone = false;
  m_nSearchFailed = 0;
  m_nStopRequest = 0;
  m_nSearchCount = 0;
  m_nMaxRunning = 0;
  m_found.clear();
  m_searchFailedTick = m_context.Now();
}

// Fails without changing anything while a run is in progress. In windows, entries 0 and 1 are the
// begins and 2 and 3 the matching ends, in seconds of the day; 4 and 5 are a time offset in
// minutes and seconds, used by ConvertSecondWindow.
bool CDayDownload::StartWork(const char* idno, int year, int month, int day,
                             const int32_t windows[6], int downType, uint32_t alarmInfo) {
  if (m_thread.IsRunning()) return false;
  Reset();
  SetFieldText(m_szDevIDNO, sizeof m_szDevIDNO, idno ? idno : "");
  memcpy(m_windows, windows, sizeof m_windows);
  m_alarmInfo = alarmInfo;
  SYSTEMTIME today;
  GetLocalTime(&today);
  // Whether the log is wanted is asked for today's date, not for the day being downloaded.
  if (m_context.needDownDevLog(m_szDevIDNO, today.wYear, today.wMonth, today.wDay)) {
    m_fileAttrs.push_back(GPS_FILE_ATTRIBUTE_LOG);
    // m_fileAttrs and m_alarmModes are read with the same index in SearchStart, so whatever adds
    // to one must add to the other.
    m_alarmModes.push_back(-1);
  }
  m_attrIndex = 0;
  DownSvrUtils::GetSearchTypesByDownType(downType, m_alarmModes, m_fileAttrs);
  GetFileLogger()->WriteLog(1, "CDayDownload::StartWork [%s] nDownType:%d, FileAttr:%d, nAlarmInfo:%u",
                            m_szDevIDNO, downType, static_cast<int>(m_fileAttrs.size()), alarmInfo);
  // The date must be in place before StartThread, because the worker reads it without a lock.
  m_year = year;
  m_month = month;
  m_day = day;
  return m_thread.StartThread(&CDayDownload::WorkProcess, this);
}

bool CDayDownload::StopWork() {
  if (!m_thread.IsRunning()) return false;
  // Waits without a time limit, so it returns only once the worker has left WorkProcess.
  m_thread.StopThread(INFINITE);
  return true;
}

size_t CDayDownload::GetRunningCount() {
  CAutoLock lock(&m_runningLock);
  return m_running.size();
}

// Appends to the list and doesn't clear it. While nothing is downloading, for example during the
// search, it adds one entry with just the device, its name and its address, provided the name is
// known.
void CDayDownload::CollectStatus(std::vector<DownRecInfo>& list) {
  CAutoLock lock(&m_statusLock);
  for (const auto& [down, info] : m_status) list.push_back(info);
  if (!m_status.empty()) return;
  const DownDevStatus status = GetDeviceStatus();
  if (!status.szVehiName[0]) return;
  DownRecInfo info{};
  SetFieldText(info.szDevIDNO, sizeof info.szDevIDNO, m_szDevIDNO);
  memcpy(info.szVehiName, status.szVehiName, sizeof info.szVehiName);
  memcpy(info.szDevIP, status.szDevIP, sizeof info.szDevIP);
  // The copied bytes might fill the whole field, so the last one is forced to zero.
  info.szVehiName[sizeof info.szVehiName - 1] = 0;
  info.szDevIP[sizeof info.szDevIP - 1] = 0;
  list.push_back(info);
}

// Moves the second window from the offset given in entries 4 and 5 to local time, splitting it at
// midnight. Say it runs from 72000 to 82800 (20:00 to 23:00) with an offset of 480 minutes on a
// host at 21600 seconds. The shift is 28800 - 21600 = 7200, so it becomes 22:00 to 01:00 and
// yields the segments 79200 to 86399 and, on the next day, 0 to 3600.
void CDayDownload::ConvertSecondWindow(int year, int month, int day) {
  m_segments.clear();
  SYSTEMTIME date{};
  date.wYear = static_cast<WORD>(year);
  date.wMonth = static_cast<WORD>(month);
  date.wDay = static_cast<WORD>(day);
  const int64_t midnight = SysTimeToTime(date);
  // A date that can't be converted leaves m_segments empty.
  if (midnight < 0) return;
  tm local{};
  const time_t at = static_cast<time_t>(midnight);
  localtime_r(&at, &local);
  const int64_t shift =
      static_cast<int64_t>(m_windows[5]) + static_cast<int64_t>(m_windows[4]) * 60 - local.tm_gmtoff;
  const int64_t begin = midnight + m_windows[1] + shift;
  // Derived from the shifted begin, so the window keeps its length.
  const int64_t end = begin + (static_cast<int64_t>(m_windows[3]) - m_windows[1]);
  SYSTEMTIME b, e;
  TimeToSysTime(&b, begin);
  TimeToSysTime(&e, end);
  auto secondOfDay = [](const SYSTEMTIME& t) { return t.wHour * 3600 + t.wMinute * 60 + t.wSecond; };
  SYSTEMTIME lastOfDay = b;
  lastOfDay.wHour = 23;
  lastOfDay.wMinute = 59;
  lastOfDay.wSecond = 59;
  lastOfDay.wMilliseconds = 0;
  // An end at exactly 23:59:59 still fits one segment. An end one second later adds a second one,
  // from 0 to 0 on the next day.
  if (end > SysTimeToTime(lastOfDay)) {
    m_segments.push_back({b.wYear, b.wMonth, b.wDay, secondOfDay(b), 86399});
    m_segments.push_back({e.wYear, e.wMonth, e.wDay, 0, secondOfDay(e)});
  } else {
    m_segments.push_back({b.wYear, b.wMonth, b.wDay, secondOfDay(b), secondOfDay(e)});
  }
}

// The thread's body. Each pass waits one step and then does a piece of either searching or
// downloading, never both, so a stop request is noticed between pieces. m_bDone, set by a failure
// or by the last finished download, ends the loop as well.
uint32_t CDayDownload::WorkProcess(void* context) {
  auto* self = static_cast<CDayDownload*>(context);
  HOUNDKIT_HANDLE dog = nullptr;
  HOUNDKIT_AddThrdDogEx(&dog, "DayDownload.cpp", 237);
  GetFileLogger()->WriteLog(1, "CDayDownload::WorkProcess Begin [%s] %u", self->m_szDevIDNO,
                            self->m_thread.GetThreadId());
  while (!self->m_thread.WaitForStop(self->m_context.stepMs) && !self->m_bDone) {
    if (self->m_nStopRequest) break;
    if (self->m_bSearchFinished) {
      // Each place sets its own step number, so the last one set tells how far the thread got.
      HOUNDKIT_SetThrdDogStep(dog, 3);
      self->RunRecDown(dog);
      HOUNDKIT_SetThrdDogStep(dog, 4);
    } else {
      HOUNDKIT_SetThrdDogStep(dog, 1);
      self->SearchStep(dog);
      HOUNDKIT_SetThrdDogStep(dog, 2);
    }
    HOUNDKIT_FeedThrdDog(dog);
  }
  HOUNDKIT_DelThrdDog(dog);
  self->m_search.Stop();
  self->StopAllDown();
  // Set last, once the search and all downloads have been stopped.
  self->m_nStopRequest = 2;
  GetFileLogger()->WriteLog(1, "CDayDownload::WorkProcess End [%s] %u", self->m_szDevIDNO,
                            self->m_thread.GetThreadId());
  return 0;
}

// Polls a search that is under way, otherwise starts the next one. After a failure it returns at
// once until kSearchRetryMs has passed, instead of sleeping, which keeps the thread responsive.
void CDayDownload::SearchStep(HOUNDKIT_HANDLE dog) {
  if (m_bSearching) return SearchPoll(dog);
  m_context.SetState(m_szDevIDNO, DeviceDownloadStateTable::kSearching, false);
  if (m_bSearchRetryWait) {
    if (!m_context.Elapsed(m_searchFailedTick, kSearchRetryMs)) return;
    m_bSearchRetryWait = false;
  }
  SearchStart(dog);
}

// Starts at most one search and returns, so the position lives in m_attrIndex and m_windowIndex
// between calls. For each kind of file both windows are tried; one whose begin is not before its
// end is skipped, so a window of 0 to 0 switches itself off.
void CDayDownload::SearchStart(HOUNDKIT_HANDLE dog) {
  while (m_attrIndex < m_fileAttrs.size()) {
    while (m_windowIndex < 2) {
      // The index moves on before the search has succeeded. SearchPoll steps it back after a
      // failure so that the same window is tried again.
      const int w = m_windowIndex++;
      const int32_t begin = m_windows[w], end = m_windows[2 + w];
      if (begin >= end) continue;
      HOUNDKIT_SetThrdDogStep(dog, 11);
      m_search.Start(m_szDevIDNO, m_year, m_month, m_day, begin, end, m_fileAttrs[m_attrIndex],
                     m_alarmModes[m_attrIndex], m_alarmInfo);
      ++m_nSearchCount;
      HOUNDKIT_SetThrdDogStep(dog, 14);
      m_bSearching = true;
      return;
    }
    ++m_attrIndex;
    m_windowIndex = 0;
    if (m_attrIndex < m_fileAttrs.size())
      GetFileLogger()->WriteLog(1, "CDayDownload::SearchStart [%s] NextFileAttr:%d", m_szDevIDNO,
                                m_fileAttrs[m_attrIndex]);
  }
  // Reached when every kind of file has been searched, and also at once when the list is empty.
  m_bSearchFinished = true;
  SearchFinished(dog);
}

void CDayDownload::SearchPoll(HOUNDKIT_HANDLE dog) {
  if (m_search.IsFailed()) {
    ++m_nSearchFailed;
    SearchCheckFailed();
    m_search.Stop();
    m_bSearching = false;
    if (m_windowIndex > 0) --m_windowIndex;
    m_bSearchRetryWait = true;
    m_searchFailedTick = m_context.Now();
  } else if (m_search.IsFinished()) {
    // Only failures in a row count, so a success gives the next window its full number of tries.
    m_nSearchFailed = 0;
    std::vector<FoundFileRecord> found;
    m_search.CopyFound(found);
    for (const FoundFileRecord& r : found) {
      // Different windows or kinds can report the same file. A record counts as known only if all
      // its bytes match; a difference in any field keeps both.
      const bool known = std::any_of(m_found.begin(), m_found.end(), [&](const FoundFileRecord& k) {
        return memcmp(&k, &r, sizeof r) == 0;
      });
      if (!known) m_found.push_back(r);
    }
    HOUNDKIT_SetThrdDogStep(dog, 21);
    // The same search object serves all searches, so it has to be stopped before SearchStart uses
    // it again.
    m_search.Stop();
    m_bSearching = false;
    HOUNDKIT_SetThrdDogStep(dog, 22);
    SearchStart(dog);
    HOUNDKIT_SetThrdDogStep(dog, 23);
  }
}

void CDayDownload::SearchCheckFailed() {
  // The first two failures lead to another try; the third in a row ends the whole day as failed.
  if (m_nSearchFailed > 2) {
    GetFileLogger()->WriteLog(2, "CDayDownload::SearchCheckFailed Over FaileCount, Down Failed [%s]",
                              m_szDevIDNO);
    m_bFailed = true;
    m_bDone = true;
  }
}

void CDayDownload::SearchFinished(HOUNDKIT_HANDLE dog) {
  HOUNDKIT_SetThrdDogStep(dog, 12);
  // Moves records of type 1 to the front, where DownAlloc takes them first, and keeps the order
  // within both groups: types 2, 1, 2, 1 become 1, 1, 2, 2.
  std::stable_partition(m_found.begin(), m_found.end(),
                        [](const FoundFileRecord& r) { return r.uFileType == 1; });
  HOUNDKIT_SetThrdDogStep(dog, 13);
}

// Fills in the device's name and address first and then lets the download add its own data.
// Callers pass a local record and copy it under m_statusLock, which is therefore held only
// briefly.
void CDayDownload::RefreshStatus(CRecordDownload* down, DownRecInfo* info) {
  memset(info, 0, sizeof *info);
  const DownDevStatus status = GetDeviceStatus();
  memcpy(info->szVehiName, status.szVehiName, sizeof info->szVehiName);
  memcpy(info->szDevIP, status.szDevIP, sizeof info->szDevIP);
  info->szVehiName[sizeof info->szVehiName - 1] = 0;
  info->szDevIP[sizeof info->szDevIP - 1] = 0;
  down->GetDownRecInfo(info);
}

// Polls every download once, drops the finished ones and fills the free places. It holds
// m_runningLock during the polling, so GetRunningCount may have to wait.
void CDayDownload::RunRecDown(HOUNDKIT_HANDLE dog) {
  HOUNDKIT_SetThrdDogStep(dog, 31);
  {
    CAutoLock lock(&m_runningLock);
    for (auto it = m_running.begin(); it != m_running.end();) {
      CRecordDownload* down = it->get();
      HOUNDKIT_SetThrdDogStep(dog, 311);
      down->Poll(dog);
      HOUNDKIT_SetThrdDogStep(dog, 312);
      if (down->IsFinished()) {
        GetFileLogger()->WriteLog(1, "CDayDownload::RunRecDown DownOK [%s] File:%s", m_szDevIDNO,
                                  down->GetFound().szFile);
        // One failed file fails the whole day. The loop still polls the remaining downloads in
        // this pass, but no new ones start, and WorkProcess then stops the rest.
        if (down->IsFailed()) {
          GetFileLogger()->WriteLog(1, "CDayDownload::RunRecDown Down Failed [%s]", m_szDevIDNO);
          m_bDone = true;
          m_bFailed = true;
        }
        HOUNDKIT_SetThrdDogStep(dog, 313);
        down->StopWorker(CRecordDownload::kStopWaitMs);
        HOUNDKIT_SetThrdDogStep(dog, 314);
        {
          CAutoLock statusLock(&m_statusLock);
          // The map is keyed by the download's address, so the entry goes before the object is
          // destroyed below.
          m_status.erase(down);
        }
        it = m_running.erase(it);
        HOUNDKIT_SetThrdDogStep(dog, 318);
      } else {
        DownRecInfo info;
        RefreshStatus(down, &info);
        CAutoLock statusLock(&m_statusLock);
        m_status[down] = info;
        ++it;
      }
      HOUNDKIT_SetThrdDogStep(dog, 319);
    }
  }
  HOUNDKIT_SetThrdDogStep(dog, 32);
  if (!m_bDone) {
    HOUNDKIT_SetThrdDogStep(dog, 321);
    DownAlloc();
    HOUNDKIT_SetThrdDogStep(dog, 322);
    // Both conditions are needed: DownAlloc may have started nothing because a limit was reached,
    // while records are still waiting. A search that found nothing ends here on the first pass as
    // a success.
    if (GetRunningCount() == 0 && m_found.empty()) {
      GetFileLogger()->WriteLog(1, "CDayDownload::RunRecDown AllDownOK [%s]", m_szDevIDNO);
      m_bFailed = false;
      m_bDone = true;
    }
  }
  HOUNDKIT_SetThrdDogStep(dog, 33);
}

void CDayDownload::DownAlloc() {
  CAutoLock lock(&m_runningLock);
  const DownDevStatus status = GetDeviceStatus();
  const bool downStream = status.nProtocol == 1 && status.nFactoryType == 16;
  int limit = m_context.getFilePerDevice(m_context.DeviceCount());
  while (static_cast<int>(m_running.size()) < limit && !m_found.empty()) {
    if (!m_context.isDeviceMode() && m_context.fileCount) {
      // Outside device mode all files count against a common maximum. With a maximum of 10, a
      // count of 9 allows one more and a count of 10 stops here, leaving the record in m_found for
      // a later pass.
      if (*m_context.fileCount + 1 > m_context.getMaxFile()) break;
      ++*m_context.fileCount;
    }
    // Copied, not referenced, because the next line removes it from the vector.
    const FoundFileRecord record = m_found.front();
    m_found.erase(m_found.begin());
    GetFileLogger()->WriteLog(1, "CDayDownload::DownAlloc [%s] File:%s", m_szDevIDNO, record.szFile);
    auto down = std::make_unique<CRecordDownload>(m_context, m_szDevIDNO, record, m_year, m_month,
                                                  m_day, downStream, this);
    DownRecInfo info;
    RefreshStatus(down.get(), &info);
    {
      CAutoLock statusLock(&m_statusLock);
      // Entered before the first poll, so the file shows up in CollectStatus right away.
      m_status[down.get()] = info;
    }
    m_running.push_back(std::move(down));
    m_nMaxRunning = std::max<int>(m_nMaxRunning, static_cast<int>(m_running.size()));
    // Asked again after each start, since the number of devices, and with it the share of each,
    // can change meanwhile.
    limit = m_context.getFilePerDevice(m_context.DeviceCount());
  }
}

// Called at the end of the worker and again by the destructor; a second call finds both lists
// empty. The two locks are taken one after the other. In between, m_status still holds addresses
// of destroyed downloads, which does no harm as they serve only as keys and are not followed.
void CDayDownload::StopAllDown() {
  GetFileLogger()->WriteLog(2, "CDayDownload::StopAllDown enter, %llX",
                            static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
  {
    CAutoLock lock(&m_runningLock);
    for (auto& down : m_running) down->StopWorker(CRecordDownload::kStopWaitMs);
    m_running.clear();
  }
  CAutoLock statusLock(&m_statusLock);
  m_status.clear();
  GetFileLogger()->WriteLog(2, "CDayDownload::StopAllDown leave, %llX",
                            static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
}
