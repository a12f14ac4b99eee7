/*
 * Drives one mediaquay search at a time and gathers its hits. Start opens a handle, registers two
 * callbacks with this object as their context and launches the search; the callbacks then fill the
 * list and raise the flags that the owner polls. The list has a lock and the flags are atomic
 * because the callbacks may come on a library thread. Once a flag is up, CopyFound hands the
 * records over and Stop releases the handle.
 */
#include "service/devicedownload/CRecordSearch.h"

#include "foundation/CFileLogger.h"
#include "platform/mediaquay/mediaquay.h"
#include "service/devicedownload/DeviceDownloadContext.h"
#include "service/devicedownload/DeviceDownloadStateTable.h"

void CRecordSearch::Start(const char* idno, int year, int month, int day, int beginSecond,
                          int endSecond, int fileAttr, int alarmMode, uint32_t alarmMask) {
  // A handle still open from an earlier search turns this call into a no-op, even when that search
  // has finished or failed; Stop has to come first.
  if (m_handle) return;
  m_bFinished = false;
  m_bFailed = false;
  {
    std::lock_guard<std::mutex> lock(m_listLock);
    m_found.clear();
  }
  SetFieldText(m_szDevIDNO, sizeof m_szDevIDNO, idno ? idno : "");
  m_year = year;
  m_month = month;
  m_day = day;
  m_fileAttr = static_cast<uint32_t>(fileAttr);
  m_alarmMode = alarmMode;
  m_alarmMask = alarmMask;
  MEDIAQUAY_SFOpenSrchFile(&m_handle, m_szDevIDNO, 1, fileAttr);
  // Both callbacks go in before the search starts, so that no early message or file is missed.
  MEDIAQUAY_SFSetSearchMsgCB(m_handle, this, &CRecordSearch::DoSearchMsgCB);
  MEDIAQUAY_SFSetSearchFileCB(m_handle, this, &CRecordSearch::DoSearchDataCB);
  MEDIAQUAY_SFStartSearchFile(m_handle, year, month, day, alarmMode, 99, beginSecond, endSecond, 0);
}

void CRecordSearch::Stop() {
  if (!m_handle) return;
  // The callbacks come off before the search is stopped and closed, because the destructor also
  // ends here and the context they carry is this object.
  MEDIAQUAY_SFSetSearchMsgCB(m_handle, nullptr, nullptr);
  MEDIAQUAY_SFSetSearchFileCB(m_handle, nullptr, nullptr);
  MEDIAQUAY_SFStopSearchFile(m_handle);
  MEDIAQUAY_SFCloseSearchFile(m_handle);
  m_handle = 0;
}

void CRecordSearch::CopyFound(std::vector<FoundFileRecord>& list) {
  std::lock_guard<std::mutex> lock(m_listLock);
  // Appends without clearing, so one vector can collect several searches. The records stay here
  // until the next Start.
  list.insert(list.end(), m_found.begin(), m_found.end());
}

void CRecordSearch::DoSearchMsgCB(int msg, int param, void* context) {
  auto* self = static_cast<CRecordSearch*>(context);
  if (!self) return;
  GetFileLogger()->WriteLog(1, "CRecordSearch::DoSearchMsgCB [%s] Msg:%d, Param:%d",
                            self->m_szDevIDNO, msg, param);
  // A failure leaves m_bFinished false, so whoever waits for the end has to test both flags. Other
  // messages are just logged.
  if (msg == MEDIAQUAY_SEARCH_MSG_FAILED) {
    self->m_bFailed = true;
    GetFileLogger()->WriteLog(2, "CRecordSearch::DoSearchMsgCB Failed to search [%s] Msg:%d, Param:%d",
                              self->m_szDevIDNO, msg, param);
  } else if (msg == MEDIAQUAY_SEARCH_MSG_FINISHED) {
    self->m_bFinished = true;
  }
}

FoundFileRecord CRecordSearch::MakeFoundFile(const RecFileInfo& file, uint32_t fileAttr) {
  FoundFileRecord found{};
  SetFieldText(found.szFile, sizeof found.szFile, file.FilePath());
  found.uAlarmInfo = file.AlarmInfo;
  found.uBeginSecond = static_cast<uint32_t>(file.BeginSecond);
  found.uEndSecond = static_cast<uint32_t>(file.EndSecond);
  found.uChannel = file.Channel;
  found.uFileLength = static_cast<uint32_t>(file.FileLength);
  found.uFileType = file.FileType;
  // The attribute is the one the search asked for, not a value from the library's record.
  found.uFileAttr = fileAttr;
  return found;
}

void CRecordSearch::DoSearchDataCB(const RecFileInfo* file, void* context) {
  auto* self = static_cast<CRecordSearch*>(context);
  if (!self || !file) return;
  const std::string path = file->FilePath();
  GetFileLogger()->WriteLog(1, "CRecordSearch::DoSearchDataCB [%s] RecFile:%s, size=%d, offset=%u, alarmInfo:%u",
                            self->m_szDevIDNO, path.c_str(), file->FileLength, file->FileOffset,
                            file->AlarmInfo);
  // The mask filters in alarm mode 1 alone, and a file without alarm bits passes. With mask 6,
  // AlarmInfo 4 is kept (4 & 6 = 4), 8 is dropped (8 & 6 = 0) and 0 is kept.
  if (self->m_alarmMode == 1 && file->AlarmInfo != 0 && (file->AlarmInfo & self->m_alarmMask) == 0) {
    GetFileLogger()->WriteLog(1, "CRecordSearch::DoSearchDataCB AddFalse [%s] AlarmInfo:%u, RecFile:%s, alarmInfo:%u",
                              self->m_szDevIDNO, self->m_alarmMask, path.c_str(), file->AlarmInfo);
    return;
  }
  // Each kept file counts as activity of the device, so a long search that goes on finding files
  // does not look silent. A filtered file has returned before this. The call precedes the list
  // lock, so the two locks are not nested.
  self->m_context.SetState(self->m_szDevIDNO, DeviceDownloadStateTable::kSearching, true);
  std::lock_guard<std::mutex> lock(self->m_listLock);
  self->m_found.push_back(MakeFoundFile(*file, self->m_fileAttr));
}
