/*
 * Copies the state of running downloads into database tables from one thread, and hands the same
 * copy to status queries from other threads. Execute opens the log writer and then loops: it
 * checks the tables, takes a snapshot through the collect callback, writes its rows and deletes
 * old ones, each step by its own timer or on each cycle. The snapshot and the device count are
 * shared under m_lock, while the writer handle and the timers belong to the loop. The callback and
 * the periods must be set before the thread starts, as nothing guards them.
 */
#include "service/NewFlow/CFileProgressManager.h"

#include <cstring>

#include "foundation/CFileLogger.h"
#include "foundation/xStringUtils.h"
#include "foundation/xTick.h"
#include "platform/houndkit/houndkit.h"
#include "service/core/DownSvrUtils.h"
#include "service/dbaccess/db_utils.h"
#include "service/dbaccess/db_utils_down_file.h"
#include "service/dbaccess/db_utils_down_file_task.h"

namespace {

// Records of this task type get a row per task besides their row per file.
constexpr int32_t kWholeFileTask = 3;

// Cuts the text to size - 1 bytes and ends it with a zero: a 10-character text in an 8-byte field
// keeps 7. The size must be at least 1, since size - 1 would wrap at 0.
void CopyText(char* field, size_t size, const char* text) {
  const size_t n = strnlen(text, size - 1);
  memcpy(field, text, n);
  field[n] = '\0';
}

// The length is bounded by the array, so a field filled to its last byte without a terminator is
// not read past its end. The surrounding quote marks come from the caller's format text.
std::string Quoted(const char* text, size_t size) {
  return DownSvrUtils::EscapeSqlString(std::string(text, strnlen(text, size)));
}

}  // namespace

// The thread must end before the members it uses are destroyed. Execute clears the handle after
// closing it, so the null test prevents a second close.
CFileProgressManager::~CFileProgressManager() {
  StopAndWait();
  if (m_hWriter != nullptr) TABLEWELL_CloseLog(m_hWriter);
}

// Records and count are read under one hold of the lock and so belong to the same snapshot, which
// is as old as the last TakeSnapshot.
void CFileProgressManager::GetDownloadStatus(int& deviceCount, std::vector<DownRecInfo>& list) {
  CReadAutoLock hold(&m_lock);
  for (const DownProgressInfo& p : m_snapshot) {
    DownRecInfo rec;
    memset(&rec, 0, sizeof(rec));
    CopyText(rec.szDevIDNO, sizeof(rec.szDevIDNO), p.szDevIDNO);
    CopyText(rec.szDevFile, sizeof(rec.szDevFile), p.szFileName);
    rec.dwFileLen = p.nFileLength;
    rec.tmStart = p.tmTaskBeg;
    CopyText(rec.szLocalFile, sizeof(rec.szLocalFile), p.szLocalPath);
    rec.dwSpeedKB = p.nSpeedKB;
    rec.dwDownLen = p.nDownLength;
    CopyText(rec.szVehiName, sizeof(rec.szVehiName), p.szVehiName);
    CopyText(rec.szDevIP, sizeof(rec.szDevIP), p.szDevIP);
    list.push_back(rec);
  }
  deviceCount = m_nDeviceCount;
}

// The period must be exceeded, not just reached: with tick 10000 and period 3000, 13000 is too
// early and 13001 is due. The tick then moves to the present, so a late pass shifts the schedule
// and missed periods are not made up.
bool CFileProgressManager::IsTimeUp(int64_t& tick, uint32_t period) {
  const int64_t now = xGetTickCount64();
  if (now - tick <= static_cast<int64_t>(period)) return false;
  tick = now;
  return true;
}

// False means either that the check was not due or that it failed. A forced check skips the timer
// and leaves the tick as it was.
bool CFileProgressManager::CheckMemoryTables(int64_t& tick, bool force) {
  if (!force && !IsTimeUp(tick, m_periods.checkMs)) return false;
  return db_utils::CheckDownFileProgressMemoryTable(m_hWriter);
}

void CFileProgressManager::TakeSnapshot() {
  int count = 0;
  std::vector<DownProgressInfo> fresh;
  // Collecting happens before the lock is taken, so status queries do not wait for it and m_lock
  // is not held while the callback takes locks of its own. Without a callback the snapshot becomes
  // empty.
  if (m_collect) m_collect(count, fresh);
  CWriteAutoLock hold(&m_lock);
  m_snapshot.swap(fresh);
  m_nDeviceCount = m_snapshot.empty() ? 0 : count;
}

std::string CFileProgressManager::MakeProgressSQL(const DownProgressInfo& r,
                                                  const std::string& tick) {
  return xFormatA(
      "CALL Proc_Insert_DownFileProgressMem(%d,'%s','%s',%d,%d,%d,%d,%d,%d,%u,'%s','%s',%u,'%s',"
      "'%s','%s',%u,%d,%d,'%s','%s',%d,%d,'%s','%s')",
      r.nSvrID, Quoted(r.szDevIDNO, sizeof(r.szDevIDNO)).c_str(),
      Quoted(r.szFileName, sizeof(r.szFileName)).c_str(), static_cast<int>(r.nChannel),
      r.nRecording != 0 ? 1 : 0, static_cast<int>(r.nChannelMask), static_cast<int>(r.nAlarmInfo),
      static_cast<int>(r.nFileType), static_cast<int>(r.nFileAttr), r.nFileLength,
      DownSvrUtils::FormatSystemTime(r.tmFileBeg).c_str(),
      DownSvrUtils::FormatSystemTime(r.tmFileEnd).c_str(), r.nDownLength,
      Quoted(r.szLocalPath, sizeof(r.szLocalPath)).c_str(),
      DownSvrUtils::FormatSystemTime(r.tmTaskBeg).c_str(), "1970-01-01 00:00:00", r.nSpeedKB,
      static_cast<int>(r.nStatus), static_cast<int>(r.nError),
      Quoted(r.szVehiName, sizeof(r.szVehiName)).c_str(),
      Quoted(r.szDevIP, sizeof(r.szDevIP)).c_str(), static_cast<int>(r.nTaskType),
      static_cast<int>(r.nTaskID), DownSvrUtils::EscapeSqlString(tick).c_str(), "");
}

// The rows of one pass carry the same tick. The read lock lets status queries go on while the rows
// are written.
void CFileProgressManager::WriteProgressRows() {
  const std::string tick = std::to_string(xGetTickCount64());
  CReadAutoLock hold(&m_lock);
  for (const DownProgressInfo& record : m_snapshot) {
    TABLEWELL_WriteLog(m_hWriter, MakeProgressSQL(record, tick).c_str(), 0);
    UpdateTaskProgress(record);
  }
}

// Runs inside the read lock of WriteProgressRows, which keeps the record in place, so it must not
// take m_lock again.
void CFileProgressManager::UpdateTaskProgress(const DownProgressInfo& record) {
  if (record.nTaskType != kWholeFileTask) return;
  db_utils::down_file_task_progress_mem::Upsert(
      m_hWriter, static_cast<int>(record.nTaskID), record.nFileLength, record.nDownLength,
      static_cast<int>(record.nFailCount), static_cast<int>(record.nTimeoutCount));
}

bool CFileProgressManager::DeleteFromMemoryTable(int64_t& tick) {
  bool ok = true;
  if (IsTimeUp(tick, m_periods.expiryMs)) {
    db_utils::down_file_task_progress_mem::DeleteExpired(m_hWriter);
    if (!db_utils::down_file_progress_mem::DeleteExpired(m_hWriter)) {
      // A forced check does not touch its tick, so this local only fills the parameter and the
      // regular check timer in Execute keeps its time.
      int64_t unused = 0;
      CheckMemoryTables(unused, true);
      GetFileLogger()->WriteLog(2, "CFileProgressManager::DeleteFromMemoryTable: "
                                   "db_utils::down_file_progress_mem::DeleteExpired Failed");
      ok = false;
    }
  }
  // Finished rows are deleted on each call, outside the expiry timer and even after a failed
  // expiry.
  if (!db_utils::down_file_progress_mem::DeleteFinished(m_hWriter)) {
    int64_t unused = 0;
    CheckMemoryTables(unused, true);
    GetFileLogger()->WriteLog(2, "CFileProgressManager::DeleteFromMemoryTable: "
                                 "db_utils::down_file_progress_mem::DeleteFinished Failed ");
    ok = false;
  }
  return ok;
}

// The unsigned id is read as signed: 4294967295 becomes -1 and gets a statement, while 0 or 7
// returns 0 and leaves sql untouched.
int CFileProgressManager::MakeTaskProgressSQL(const DownProgressInfo& r, std::string& sql) {
  const int taskId = static_cast<int>(r.nTaskID);
  if (taskId >= 0) return 0;
  const int fileLength = static_cast<int>(r.nFileLength);
  const int down = static_cast<int>(r.nDownLength);
  const int failures = static_cast<int>(r.nFailCount);
  const char* head =
      "INSERT INTO down_file_task_progress_mem(TaskID,FileLength,DownLength,ErrorCount,"
      "CreateTime,UpdateTime) VALUES(%d,%d,%d,%d,now(),CURRENT_TIMESTAMP()) ON DUPLICATE KEY "
      "UPDATE ";
  std::string values = xFormatA(head, taskId, fileLength, down, failures);
  // A new row takes all the values, but an existing one is updated just with those that carry
  // news: 5000 bytes and 0 failures change DownLength and keep the stored ErrorCount.
  if (down != 0 && failures <= 0) {
    sql = values + xFormatA("DownLength=%d,UpdateTime=CURRENT_TIMESTAMP()", down);
  } else if (down != 0) {
    sql = values +
          xFormatA("ErrorCount=%d,DownLength=%d,UpdateTime=CURRENT_TIMESTAMP()", failures, down);
  } else if (failures <= 0) {
    sql = values + "UpdateTime=CURRENT_TIMESTAMP()";
  } else {
    sql = values + xFormatA("ErrorCount=%d", failures);
  }
  return 1;
}

void CFileProgressManager::Execute() {
  // A tick of 0 makes the first table check due at once, whereas the other two timers start now
  // and wait a full period.
  int64_t checkTick = 0;
  int64_t deleteTick = xGetTickCount64();
  int64_t snapshotTick = deleteTick;
  m_hWriter = DownSvrUtils::OpenDBLogWriter(1);
  CheckMemoryTables(checkTick, false);
  HOUNDKIT_HANDLE dog = nullptr;
  HOUNDKIT_AddThrdDogEx(&dog, "NewFlow\\FileProgressManager", 38);
  while (!IsTerminated()) {
    // An open that failed is tried again on each cycle.
    if (m_hWriter == nullptr) {
      HOUNDKIT_SetThrdDogStep(dog, 10000);
      m_hWriter = DownSvrUtils::OpenDBLogWriter(1);
      HOUNDKIT_SetThrdDogStep(dog, 10001);
    }
    HOUNDKIT_SetThrdDogStep(dog, 20001);
    CheckMemoryTables(checkTick, false);
    HOUNDKIT_SetThrdDogStep(dog, 20002);
    if (IsTimeUp(snapshotTick, m_periods.snapshotMs)) {
      HOUNDKIT_SetThrdDogStep(dog, 20003);
      TakeSnapshot();
      HOUNDKIT_SetThrdDogStep(dog, 20004);
      WriteProgressRows();
      HOUNDKIT_SetThrdDogStep(dog, 20005);
    }
    HOUNDKIT_SetThrdDogStep(dog, 20006);
    DeleteFromMemoryTable(deleteTick);
    HOUNDKIT_SetThrdDogStep(dog, 20007);
    SleepMs(m_periods.cycleMs);
    HOUNDKIT_FeedThrdDog(dog);
  }
  HOUNDKIT_DelThrdDog(dog);
  if (m_hWriter != nullptr) {
    TABLEWELL_CloseLog(m_hWriter);
    m_hWriter = nullptr;
  }
}
