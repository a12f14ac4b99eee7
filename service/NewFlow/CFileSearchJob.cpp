/*
 * Expands a device's plan and tasks into a pending list of one-day search requests and runs them
 * through mediaquay one at a time. Init fills the list and SearchNext closes the previous search
 * and opens the next; the library's callbacks then collect accepted files and record success or
 * failure. AddOneDaySearchResultToDownloader must hand the files over before the following
 * SearchNext, which clears them. A single recursive lock guards this state, and a generation
 * counter raised by StopSearch lets callbacks of an earlier request be recognised and ignored.
 */
#include "service/NewFlow/CFileSearchJob.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "foundation/CFileLogger.h"
#include "foundation/xCrc.h"
#include "foundation/xTick.h"
#include "platform/mediaquay/mediaquay.h"
#include "service/NewFlow/CWifiDownDevice.h"
#include "service/core/DownSvrSettingsAccess.h"
#include "service/core/DownSvrUtils.h"

namespace {

// The weekday is tm_wday, 0 for Sunday to 6 for Saturday, and is what picks a plan's day ranges.
struct CalendarDay {
  int year, month, day, weekday;
};

// The local date n days after the given one; noon keeps daylight-saving steps out of it.
CalendarDay AddDays(int year, int month, int day, int n) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  // The day may fall outside the month, because mktime normalises it: 1 March 2024 with n = -1
  // gives day 0, which becomes 29 February with its own weekday.
  t.tm_mday = day + n;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  mktime(&t);
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_wday};
}

// Turns a date into a serial number, so that subtracting two of them counts the days between; the
// number has no other use here.
int DayNumber(int year, int month, int day) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return static_cast<int>(mktime(&t) / 86400);
}

// The two lists are parallel: entry k of one belongs with entry k of the other. The builders loop
// over fileAttrs and index recTypes with the same k, so both must have the same length.
void SearchKinds(int downType, std::vector<int>& recTypes, std::vector<int>& fileAttrs) {
  DownSvrUtils::GetSearchTypesByDownType(downType, recTypes, fileAttrs);
}

const char* KindWord(int recType) { return recType == -1 ? "All" : "Alarm"; }
const char* AttrWord(int fileAttr) { return fileAttr == 2 ? "Record" : "Jpeg"; }

// A path without a dot passes, so a file is refused only for an extension that is not in the list.
// The comparison ignores case: "a.JPG" yields ".JPG" and matches ".jpg".
bool HasExtension(const std::string& path, std::initializer_list<const char*> allowed) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return true;
  const std::string ext = path.substr(dot);
  for (const char* a : allowed)
    if (strcasecmp(ext.c_str(), a) == 0) return true;
  return false;
}

// Empty callbacks that StopSearch installs before it stops the library, so a late call no longer
// reaches the job or its context.
void NoSearchMsg(int, int, void*) {}
void NoSearchFile(const RecFileInfo*, void*) {}

}  // namespace

CFileSearchJob::CFileSearchJob() { Reset(); }

// The search has to be closed before the members its callbacks use are destroyed.
CFileSearchJob::~CFileSearchJob() { StopSearch(); }

// Makes the job ready for another device and drops its hold on the current one. The generation is
// not set back: it keeps rising across reuse from the pool, so an old context cannot match a later
// search.
void CFileSearchJob::Reset() {
  // Called before the lock is taken, since a callback waiting for this lock could otherwise keep
  // the library's stop from returning.
  StopSearch();
  CAutoLock hold(&m_lock);
  m_device.reset();
  m_bIdle = 1;
  m_hSearch = 0;
  m_tmStart = 0;
  m_CurrentJob = FileSearchRequest{};
  m_strDevIDNO.clear();
  m_vecFiles.clear();
  m_mapTaskStates.clear();
  m_listPending.clear();
}

// Plan requests are queued ahead of task requests, so the pass runs them in that order. A null
// device leaves the list empty.
void CFileSearchJob::Init(const std::shared_ptr<CWifiDownDevice>& device) {
  Reset();
  CAutoLock hold(&m_lock);
  m_device = device;
  if (m_device) {
    AddPlanRequests();
    AddTaskRequests();
    m_strDevIDNO = m_device->GetIDNO();
  }
  // Idle right after Init means there is nothing to search; the manager then gives the job
  // straight back to the pool.
  m_bIdle = m_listPending.empty() ? 1 : 0;
}

// Appends requests for the last maxDay days up to the given today, oldest day first, with one
// request for each file kind and each non-empty time range of that weekday.
void CFileSearchJob::BuildPlanRequests(CPlanRegistry& plan, int32_t maxDay, int year, int month,
                                       int day, std::list<FileSearchRequest>& out) {
  if (plan.GetDayCount() == 0) return;
  std::vector<int> recTypes, fileAttrs;
  SearchKinds(plan.m_nDownType, recTypes, fileAttrs);
  // With maxDay 3, n is 2 and the offsets run -2, -1, 0. A maxDay of 1, 0 or less searches today
  // only.
  int n = std::max(maxDay - 1, 0);
  for (int offset = -n; offset <= 0; ++offset) {
    const CalendarDay d = AddDays(year, month, day, offset);
    const PlanDayRanges* r = plan.GetDayRanges(d.weekday);
    // A weekday without ranges, or with both ranges empty or reversed, adds nothing.
    if (r == nullptr || (r->e1 <= r->b1 && r->e2 <= r->b2)) continue;
    const bool first = r->b1 < r->e1;
    // A second range equal to the first is left out, or the same files would be searched twice.
    const bool second = r->b2 < r->e2 && !(first && r->b1 == r->b2 && r->e1 == r->e2);
    // Requests made for this one day: two file kinds with two ranges give 4, with a single range
    // 2.
    const int32_t total = static_cast<int32_t>(fileAttrs.size()) * ((first ? 1 : 0) + (second ? 1 : 0));
    for (size_t k = 0; k < fileAttrs.size(); ++k) {
      FileSearchRequest q;
      q.nKind = 1;
      q.nID = plan.m_nPlanID;
      q.nChannel = 99;
      q.nYear = d.year;
      q.nMonth = d.month;
      q.nDay = d.day;
      q.nFileAttr = fileAttrs[k];
      q.nRecType = recTypes[k];
      q.nAlarmMask = plan.m_nDownAlarmType;
      q.nTotal = total;
      q.nDayIndex = 0;
      // The same request is pushed for both ranges; only its begin and end seconds change in
      // between.
      if (first) {
        q.nBeginSecond = r->b1;
        q.nEndSecond = r->e1;
        out.push_back(q);
      }
      if (second) {
        q.nBeginSecond = r->b2;
        q.nEndSecond = r->e2;
        out.push_back(q);
      }
    }
  }
}

// Splits each task's period into days and appends one request per day and file kind. A task whose
// end date lies before its begin date gives none.
void CFileSearchJob::BuildTaskRequests(CSearchTaskRegistry& tasks,
                                       std::list<FileSearchRequest>& out) {
  // The registry stays locked until UnlockTasks at the end, so a return added in between would
  // leave it locked.
  CSearchTaskRegistry::TaskMap& map = tasks.LockTasks();
  for (auto& [id, task] : map) {
    std::vector<int> recTypes, fileAttrs;
    SearchKinds(task->m_nDownType, recTypes, fileAttrs);
    const xDateTime& b = task->m_tmBegin;
    const xDateTime& e = task->m_tmEnd;
    const int first = DayNumber(b.GetYear(), b.GetMonth(), b.GetDay());
    const int last = DayNumber(e.GetYear(), e.GetMonth(), e.GetDay());
    const int endSeconds = e.GetSecondsOfDay();
    // From the 1st at 08:00 to the 3rd at 10:00, last - first is 2 and the end is past midnight,
    // so days is 3; with two file kinds the total is 6.
    const int days = std::max(last - first + (endSeconds > 0 ? 1 : 0), 0);
    const int32_t total = days * static_cast<int32_t>(fileAttrs.size());
    // Counts from 1 because SetSearchTaskResultLocked stores a day's failure count only for a
    // non-zero index.
    int32_t dayIndex = 1;
    for (int n = 0; first + n <= last; ++n, ++dayIndex) {
      const CalendarDay d = AddDays(b.GetYear(), b.GetMonth(), b.GetDay(), n);
      for (size_t k = 0; k < fileAttrs.size(); ++k) {
        FileSearchRequest q;
        q.nKind = 2;
        q.nID = task->m_nTaskID;
        q.nChannel = task->m_nChannel;
        q.nYear = d.year;
        q.nMonth = d.month;
        q.nDay = d.day;
        q.nFileAttr = fileAttrs[k];
        q.nRecType = recTypes[k];
        q.nAlarmMask = task->m_nAlarmType;
        // Only the first day starts at the task's begin time and only the last stops at its end
        // time. The 1st at 08:00 to the 3rd at 10:00 gives 28800-86399, 0-86399 and 0-36000; a
        // task within one day uses both of its own limits.
        q.nBeginSecond = n == 0 ? b.GetSecondsOfDay() : 0;
        q.nEndSecond = first + n == last ? endSeconds : 86399;
        q.nTotal = total;
        q.nDayIndex = dayIndex;
        out.push_back(q);
      }
    }
  }
  tasks.UnlockTasks();
}

// Init calls this with the lock held and m_device set; neither is checked here.
void CFileSearchJob::AddPlanRequests() {
  CPlanRegistry* plan = m_device->GetPlanRegistry();
  if (plan == nullptr) return;
  const xDateTime today = xDateTime::Now();
  BuildPlanRequests(*plan, DownSvrSettingsAccess::GetMaxDay(), today.GetYear(), today.GetMonth(),
                    today.GetDay(), m_listPending);
}

void CFileSearchJob::AddTaskRequests() {
  CSearchTaskRegistry* tasks = m_device->GetTaskRegistry();
  if (tasks != nullptr) BuildTaskRequests(*tasks, m_listPending);
}

// Finds the current task's summary or creates it; the 2 in the key is the task kind. A new summary
// already counts the current request as started, which is why SearchNext raises the counter only
// for one that exists. The caller holds the lock.
TaskSearchState& CFileSearchJob::TaskEntry() {
  auto key = std::make_pair(2, m_CurrentJob.nID);
  auto it = m_mapTaskStates.find(key);
  if (it != m_mapTaskStates.end()) return it->second;
  TaskSearchState& state = m_mapTaskStates[key];
  state.nTotalRequests = static_cast<uint32_t>(m_CurrentJob.nTotal);
  state.nStartedRequests = 1;
  return state;
}

// Ends the search in progress, then takes requests from the front of the list until one may run
// and starts it. When none is left the job becomes idle with an empty file list.
void CFileSearchJob::SearchNext() {
  StopSearch();
  CAutoLock hold(&m_lock);
  const int32_t maxFailed = DownSvrSettingsAccess::GetMaxFailed();
  CSearchTaskRegistry* tasks = m_device ? m_device->GetTaskRegistry() : nullptr;
  for (;;) {
    if (m_listPending.empty()) {
      m_vecFiles.clear();
      m_bIdle = 1;
      return;
    }
    m_CurrentJob = m_listPending.front();
    m_listPending.pop_front();
    if (m_CurrentJob.nKind == 1) break;
    // A task's day and file kind that has failed too often is skipped: with a limit of 3, a count
    // of 2 still runs and 3 does not. A limit of 0 means no limit, and without a registry the
    // request runs as well.
    if (m_CurrentJob.nKind == 2 &&
        (maxFailed == 0 || tasks == nullptr ||
         tasks->GetFailureCount(m_CurrentJob.nID, m_CurrentJob.nFileAttr,
                                static_cast<uint32_t>(m_CurrentJob.nDayIndex)) < maxFailed))
      break;
  }
  m_tmStart = xGetTickCount64();
  // Cleared before the library starts, so that an end reported during the start call is not
  // overwritten.
  m_bIdle = 0;
  m_vecFiles.clear();
  if (m_CurrentJob.nKind == 2) {
    auto it = m_mapTaskStates.find(std::make_pair(2, m_CurrentJob.nID));
    if (it == m_mapTaskStates.end()) {
      TaskEntry();
    } else {
      // The summary lives on over the task's requests, but fileKeys is emptied so that it
      // describes the files of this request only.
      ++it->second.nStartedRequests;
      it->second.bAllSucceeded = tasks && tasks->AllSearchesSucceeded(m_CurrentJob.nID) ? 1 : 0;
      it->second.fileKeys.clear();
    }
  }
  // Built after StopSearch has raised the generation, so it carries the number that HandleMsg and
  // HandleFile will accept. The job owns it until the search is closed.
  m_pContext = std::make_unique<SearchContext>(SearchContext{this, m_nGeneration});
  MEDIAQUAY_SFOpenSrchFile(&m_hSearch, m_strDevIDNO.c_str(), 1, m_CurrentJob.nFileAttr);
  // Both callbacks are set before the start, so no early message or file is missed.
  MEDIAQUAY_SFSetSearchMsgCB(m_hSearch, m_pContext.get(), &CFileSearchJob::OnSearchMsg);
  MEDIAQUAY_SFSetSearchFileCB(m_hSearch, m_pContext.get(), &CFileSearchJob::OnSearchFile);
  MEDIAQUAY_SFStartSearchFile(m_hSearch, m_CurrentJob.nYear, m_CurrentJob.nMonth,
                              m_CurrentJob.nDay, m_CurrentJob.nRecType, m_CurrentJob.nChannel,
                              m_CurrentJob.nBeginSecond, m_CurrentJob.nEndSecond, 0);
  GetFileLogger()->WriteLog(
      1, "CFileSearchJob::SearchNext start search [%s], nFileAttr=%d, nRecType=%d, channel=%d, %d-%02d-%02d %d,%d",
      m_strDevIDNO.c_str(), m_CurrentJob.nFileAttr, m_CurrentJob.nRecType, m_CurrentJob.nChannel,
      m_CurrentJob.nYear, m_CurrentJob.nMonth, m_CurrentJob.nDay, m_CurrentJob.nBeginSecond,
      m_CurrentJob.nEndSecond);
}

// Handle and context move into locals under the lock, so a second caller finds no handle and
// returns without closing anything twice. The generation rises even if no search was open.
void CFileSearchJob::StopSearch() {
  int64_t handle = 0;
  std::unique_ptr<SearchContext> context;
  {
    CAutoLock hold(&m_lock);
    handle = m_hSearch;
    m_hSearch = 0;
    ++m_nGeneration;
    // Without an open search the flag stays as it is; otherwise the first SearchNext would turn a
    // freshly filled job idle.
    if (handle != 0) m_bIdle = 1;
    context = std::move(m_pContext);
  }
  if (handle == 0) return;
  MEDIAQUAY_SFSetSearchMsgCB(handle, nullptr, &NoSearchMsg);
  MEDIAQUAY_SFSetSearchFileCB(handle, nullptr, &NoSearchFile);
  MEDIAQUAY_SFStopSearchFile(handle);
  MEDIAQUAY_SFCloseSearchFile(handle);
  // No callback runs after the close, so the old context can go now.
}

// Idle means no answer is awaited: the last request finished, failed or was stopped, or nothing
// was pending.
bool CFileSearchJob::IsIdle() {
  CAutoLock hold(&m_lock);
  return m_bIdle != 0;
}

bool CFileSearchJob::HasNoPendingRequest() {
  CAutoLock hold(&m_lock);
  return m_listPending.empty();
}

// Judges by time alone, so it also returns true for a search that has already ended; the caller
// tells the two apart with IsIdle. A task search still open past the limit is recorded as failed
// on each such call, so the caller must stop or replace it after the first.
bool CFileSearchJob::IsSearchTimeout(int64_t ms) {
  CAutoLock hold(&m_lock);
  const bool timedOut = xGetTickCount64() - m_tmStart > ms;
  if (timedOut && m_CurrentJob.nKind == 2 && m_bIdle == 0) {
    SetSearchTaskResultLocked(false);
    GetFileLogger()->WriteLog(2, "CFileSearchJob::IsSearchTimeout Search %s-%s Timeout [%s] TaskID:%d",
                              KindWord(m_CurrentJob.nRecType), AttrWord(m_CurrentJob.nFileAttr),
                              m_strDevIDNO.c_str(), m_CurrentJob.nID);
  }
  return timedOut;
}

// Gives the device the files of the current request together with the task summaries, even when no
// file was found. It must run before SearchNext, which replaces the request that the day is taken
// from.
void CFileSearchJob::AddOneDaySearchResultToDownloader(HOUNDKIT_HANDLE dog) {
  CAutoLock hold(&m_lock);
  if (m_CurrentJob.nKind == 2) {
    auto it = m_mapTaskStates.find(std::make_pair(2, m_CurrentJob.nID));
    if (it != m_mapTaskStates.end()) {
      CSearchTaskRegistry* tasks = m_device ? m_device->GetTaskRegistry() : nullptr;
      // Read again here because the end of this request has changed the registry since SearchNext
      // looked.
      it->second.bAllSucceeded = tasks && tasks->AllSearchesSucceeded(m_CurrentJob.nID) ? 1 : 0;
      if (!it->second.bAllSucceeded)
        GetFileLogger()->WriteLog(
            2, "CFileSearchJob::AddOneDaySearchResultToDownloader Search Failed [%s] TaskID:%d %d/%d",
            m_strDevIDNO.c_str(), m_CurrentJob.nID, it->second.nStartedRequests,
            it->second.nTotalRequests);
    }
  }
  // The day becomes a single number: 7 May 2024 gives 20240000 + 500 + 7 = 20240507.
  if (m_device)
    m_device->AddSearchResult(
        m_CurrentJob.nYear * 10000 + m_CurrentJob.nMonth * 100 + m_CurrentJob.nDay, m_vecFiles,
        m_mapTaskStates, dog);
}

void CFileSearchJob::SetSearchTaskResult(bool success) {
  CAutoLock hold(&m_lock);
  SetSearchTaskResultLocked(success);
}

// Writes the outcome to the device's task registry and carries the returned failure count into the
// summary. The caller holds the lock, and plan requests are left alone because they keep no
// failure count.
void CFileSearchJob::SetSearchTaskResultLocked(bool success) {
  if (m_CurrentJob.nKind != 2) return;
  CSearchTaskRegistry* tasks = m_device ? m_device->GetTaskRegistry() : nullptr;
  const int32_t count =
      tasks ? tasks->SetSearchResult(m_CurrentJob.nID, m_CurrentJob.nFileAttr,
                                     static_cast<uint32_t>(m_CurrentJob.nDayIndex), success)
            : 0;
  auto it = m_mapTaskStates.find(std::make_pair(2, m_CurrentJob.nID));
  if (it == m_mapTaskStates.end()) return;
  const int32_t maxFailed = DownSvrSettingsAccess::GetMaxFailed();
  // With a limit of 3, counts of 1 and 2 are kept under the day's index and 3 marks the whole
  // task's search as failed. A limit of 0 never marks it. A success takes the same path with
  // whatever count the registry returns.
  if (maxFailed != 0 && count >= maxFailed) {
    it->second.bSearchFailed = 1;
    GetFileLogger()->WriteLog(
        2, "CFileSearchJob::SetSearchTaskResult Search %s-%s Failed [%s] TaskID:%d FailedCount:%d",
        KindWord(m_CurrentJob.nRecType), AttrWord(m_CurrentJob.nFileAttr), m_strDevIDNO.c_str(),
        m_CurrentJob.nID, count);
  } else if (m_CurrentJob.nDayIndex != 0) {
    it->second.dayFailures[m_CurrentJob.nID][static_cast<uint32_t>(m_CurrentJob.nDayIndex)] =
        static_cast<uint32_t>(count);
  }
}

// The context brings the job and the generation its search was started with; the comparison is
// left to HandleMsg, which makes it under the lock.
void CFileSearchJob::OnSearchMsg(int msg, int param, void* context) {
  auto* c = static_cast<SearchContext*>(context);
  if (c == nullptr || !xSafeMemoryCheck::IsSafeMemory(c->job)) return;
  c->job->HandleMsg(c->generation, msg, param);
}

void CFileSearchJob::OnSearchFile(const RecFileInfo* file, void* context) {
  auto* c = static_cast<SearchContext*>(context);
  if (c == nullptr || !xSafeMemoryCheck::IsSafeMemory(c->job)) return;
  c->job->HandleFile(c->generation, file);
}

// Handles a message as if it came from the current search. The lock is held from reading the
// generation until HandleMsg is done, so no stop can come between; HandleMsg takes the same lock
// again.
void CFileSearchJob::DoSearchMsgCB(int msg, int param) {
  if (!IsSafeMemory()) return;
  CAutoLock hold(&m_lock);
  HandleMsg(m_nGeneration, msg, param);
}

void CFileSearchJob::DoSearchDataCB(const RecFileInfo* file) {
  if (!IsSafeMemory()) return;
  CAutoLock hold(&m_lock);
  HandleFile(m_nGeneration, file);
}

// Only the failed and finished messages end a request; others are just logged. Idle flag and
// result change under one lock, so whoever then sees the job idle also finds the result recorded.
void CFileSearchJob::HandleMsg(uint64_t generation, int msg, int param) {
  CAutoLock hold(&m_lock);
  if (generation != m_nGeneration) return;  // a callback of a stopped request
  GetFileLogger()->WriteLog(1, "CFileSearchJob::DoSearchMsgCB [%s] Msg:%d, Param:%d\n",
                            m_strDevIDNO.c_str(), msg, param);
  if (msg == MEDIAQUAY_SEARCH_MSG_FAILED) {
    m_bIdle = 1;
    GetFileLogger()->WriteLog(2, "CFileSearchJob::DoSearchMsgCB Failed to search [%s][TaskID:%d] Msg:%d, Param:%d",
                              m_strDevIDNO.c_str(), m_CurrentJob.nID, msg, param);
    SetSearchTaskResultLocked(false);
  } else if (msg == MEDIAQUAY_SEARCH_MSG_FINISHED) {
    m_bIdle = 1;
    SetSearchTaskResultLocked(true);
    GetFileLogger()->WriteLog(1, "CFileSearchJob::DoSearchMsgCB download finished! [%s][%d] Msg:%d, Param:%d",
                              m_strDevIDNO.c_str(), m_CurrentJob.nID, msg, param);
  }
}

// A request for all files (-1) skips every test below. Otherwise the file's type must equal the
// requested one, its extension must suit the file kind, and alarm files must also match the mask.
bool CFileSearchJob::AcceptFile(const FileSearchRequest& request, const RecFileInfo& file,
                                const std::string& idno) {
  const std::string path = file.FilePath();
  if (request.nRecType != -1) {
    if (static_cast<int32_t>(file.FileType) != request.nRecType) {
      GetFileLogger()->WriteLog(2, "CFileSearchJob::DoSearchDataCB [%s] pRecFile->nFileType:%d, m_CurrentJob.nRecType:%d",
                                idno.c_str(), static_cast<int>(file.FileType), request.nRecType);
      return false;
    }
    if (request.nFileAttr == 1 && !HasExtension(path, {".bmp", ".jpg", ".jpeg"})) {
      GetFileLogger()->WriteLog(2, "CFileSearchJob::DoSearchDataCB [%s] GPS_FILE_ATTRIBUTE_JPEG, %s",
                                idno.c_str(), path.c_str());
      return false;
    }
    if (request.nFileAttr == 2 && !HasExtension(path, {".avi", ".mp4", ".dat"})) {
      GetFileLogger()->WriteLog(2, "CFileSearchJob::DoSearchDataCB [%s] GPS_FILE_ATTRIBUTE_RECORD, %s",
                                idno.c_str(), path.c_str());
      return false;
    }
  }
  if (request.nRecType == 1) {
    // A file without alarm bits is kept and only logged. Otherwise one shared bit is enough: with
    // mask 6, AlarmInfo 4 passes and 1 is dropped.
    if (file.AlarmInfo == 0) {
      GetFileLogger()->WriteLog(1, "CFileSearchJob::DoSearchDataCB:  [%s] AlarmInfo=0", idno.c_str());
    } else if ((file.AlarmInfo & static_cast<uint32_t>(request.nAlarmMask)) == 0) {
      GetFileLogger()->WriteLog(2, "CFileSearchJob::DoSearchDataCB [%s] Add False AlarmInfo:%d, RecFile:%s, alarmInfo:%d",
                                idno.c_str(), request.nAlarmMask, path.c_str(),
                                static_cast<int>(file.AlarmInfo));
      return false;
    }
  }
  return true;
}

void CFileSearchJob::FillQueueFileInfo(const FileSearchRequest& request, const RecFileInfo& file,
                                       const std::string& idno, QueueFileInfo* out) {
  // HandleFile takes a checksum over the whole record, so bytes not set below must be zero for
  // equal files to give equal keys. The text copies also add no terminator of their own and rely
  // on these zeros.
  out->Zero();
  memcpy(out->FilePath, file.szFile, std::min<size_t>(strnlen(file.szFile, sizeof(file.szFile)), 230));
  out->Recording = file.IsRecording;
  out->ChannelMask = file.ChannelMask;
  out->AlarmInfo = file.AlarmInfo;
  // The year is stored as its distance from 2000, so 2024 becomes 24.
  out->Year = static_cast<uint8_t>(file.FullYear() - 2000);
  out->Month = static_cast<uint8_t>(file.Month);
  out->Day = static_cast<uint8_t>(file.Day);
  out->BeginSecond = file.BeginSecond;
  out->EndSecond = file.EndSecond;
  out->Channel = static_cast<int32_t>(file.Channel);
  out->FileLength = static_cast<uint32_t>(file.FileLength);
  out->FileType = static_cast<int32_t>(file.FileType);
  out->FileAttr = request.nFileAttr;
  memcpy(out->DevIDNO, idno.data(), std::min<size_t>(idno.size(), 49));
  // These two tie the file back to the plan (type 1) or task (type 2) that asked for it.
  out->TaskID = request.nID;
  out->TaskType = request.nKind;
}

// Adds one reported file to the current request's list. A null file, a stale generation, a file
// refused by AcceptFile, an empty path or a zero length leaves the list unchanged.
void CFileSearchJob::HandleFile(uint64_t generation, const RecFileInfo* file) {
  if (file == nullptr) return;
  CAutoLock hold(&m_lock);
  if (generation != m_nGeneration) return;
  const std::string path = file->FilePath();
  GetFileLogger()->WriteLog(
      1, "CFileSearchJob::DoSearchDataCB [%s][%d] RecFile:%s, size=%d, offset=%d, alarmInfo:%d, bRecording:%d\n",
      m_strDevIDNO.c_str(), m_CurrentJob.nID, path.c_str(), file->FileLength,
      static_cast<int>(file->FileOffset), static_cast<int>(file->AlarmInfo), file->IsRecording);
  if (!AcceptFile(m_CurrentJob, *file, m_strDevIDNO)) return;
  if (path.empty() || file->FileLength == 0) return;
  QueueFileInfo record;
  FillQueueFileInfo(m_CurrentJob, *file, m_strDevIDNO, &record);
  m_vecFiles.push_back(record);
  // The key covers every byte of the record, so the same record reported twice gives two list
  // entries but one key.
  if (m_CurrentJob.nKind == 2)
    TaskEntry().fileKeys[xCrc32(&record, sizeof(record))] = TaskFileState{};
}

std::shared_ptr<CWifiDownDevice> CFileSearchJob::GetDevice() {
  CAutoLock hold(&m_lock);
  return m_device;
}

// Returns a copy, so the caller can go through it while callbacks still add files.
std::vector<QueueFileInfo> CFileSearchJob::GetFoundFiles() {
  CAutoLock hold(&m_lock);
  return m_vecFiles;
}

int32_t CFileSearchJob::GetCurrentFileAttr() {
  CAutoLock hold(&m_lock);
  return m_CurrentJob.nFileAttr;
}

// Forgets the open search without stopping or closing it. The raised generation makes later
// callbacks of that search drop out in HandleMsg and HandleFile.
void CFileSearchJob::ClearHandle() {
  CAutoLock hold(&m_lock);
  m_hSearch = 0;
  ++m_nGeneration;
  // The library may still call with this context: it is left to the process, never freed.
  (void)m_pContext.release();
}

CObjPool<CFileSearchJob>& GetFileSearchJobPool() {
  static auto* pool = new CObjPool<CFileSearchJob>(10, 1024);
  return *pool;
}
