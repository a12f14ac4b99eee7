/*
 * Keeps the state of one queued file and turns it into SQL for the tables down_file_queue and
 * down_file and into progress records for display. Downloading code reports data blocks, failures
 * and the end of the file, and these move the byte count and the status. Two change flags tell
 * which table row is out of date; building a statement does not clear them, so the caller does.
 * The accessors take m_lock one call at a time, so a sequence of calls is not atomic, and some
 * methods call others with the lock held, which relies on a lock its owner can enter again.
 */
#include "service/NewFlow/CFileQueueItem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/CFileLogger.h"
#include "foundation/xSQLMakerA.h"
#include "foundation/xTick.h"
#include "platform/signon/signon.h"
#include "service/NewFlow/CWifiStationRegistry.h"
#include "service/core/DownSvrSettingsAccess.h"
#include "service/core/DownSvrUtils.h"

namespace {

// Statements are built for MySQL quoting whatever database the service uses.
constexpr int kQueueSqlDbType = 3;

// Works on its own copy, so the caller's text keeps its form: "rec\1.dat" comes back as
// "rec/1.dat".
std::string Slashed(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// Text longer than size - 1 bytes is cut, and bytes behind the terminator keep their old content.
// The size must be at least 1.
void CopyText(char* field, size_t size, const std::string& text) {
  size_t n = std::min(text.size(), size - 1);
  memcpy(field, text.data(), n);
  field[n] = '\0';
}

}  // namespace

// Sets two parts of the row's key, the day and the device; the CRC, the third part, and the file
// record come later through their setters.
CFileQueueItem::CFileQueueItem(int32_t dayKey, const std::string& devIdno,
                               const std::string& vehiName)
    : m_strDevIDNO(devIdno), m_strVehiName(vehiName), m_nDayKey(dayKey) {}

CFileQueueItem::~CFileQueueItem() = default;

int32_t CFileQueueItem::GetStatus() {
  xAutoLock lock(&m_lock);
  return m_nStatus;
}

// Setting the same state again does not mark the queue row, which spares a needless write. A mark
// already set stays until SetQueueChanged clears it.
void CFileQueueItem::SetStatus(int32_t state) {
  xAutoLock lock(&m_lock);
  if (m_nStatus != state) m_bQueueChanged = 1;
  m_nStatus = state;
}

bool CFileQueueItem::IsQueueChanged() {
  xAutoLock lock(&m_lock);
  return m_bQueueChanged != 0;
}

void CFileQueueItem::SetQueueChanged(int32_t flag) {
  xAutoLock lock(&m_lock);
  m_bQueueChanged = flag;
}

bool CFileQueueItem::IsDownFileChanged() {
  xAutoLock lock(&m_lock);
  return m_bDownFileChanged != 0;
}

// Marks the queue row as well, even when the flag is 0, so a caller that clears both flags must
// clear this one first.
void CFileQueueItem::SetDownFileChanged(int32_t flag) {
  xAutoLock lock(&m_lock);
  m_bDownFileChanged = flag;
  m_bQueueChanged = 1;
}

int32_t CFileQueueItem::GetFailCount() {
  xAutoLock lock(&m_lock);
  return m_nFailCount;
}

void CFileQueueItem::IncFailCount() {
  xAutoLock lock(&m_lock);
  ++m_nFailCount;
}

void CFileQueueItem::ResetFailCount() {
  xAutoLock lock(&m_lock);
  m_nFailCount = 0;
}

int32_t CFileQueueItem::GetTimeoutCount() {
  xAutoLock lock(&m_lock);
  return m_nTimeoutCount;
}

void CFileQueueItem::IncTimeoutCount() {
  xAutoLock lock(&m_lock);
  ++m_nTimeoutCount;
}

void CFileQueueItem::ResetTimeoutCount() {
  xAutoLock lock(&m_lock);
  m_nTimeoutCount = 0;
}

bool CFileQueueItem::IsJobAttached() {
  xAutoLock lock(&m_lock);
  return m_bJobAttached != 0;
}

void CFileQueueItem::SetJobAttached(int32_t flag) {
  xAutoLock lock(&m_lock);
  m_bJobAttached = flag;
}

uint32_t CFileQueueItem::GetCRC() {
  xAutoLock lock(&m_lock);
  return m_nCRC;
}

void CFileQueueItem::SetCRC(uint32_t crc) {
  xAutoLock lock(&m_lock);
  m_nCRC = crc;
}

int32_t CFileQueueItem::GetError() {
  xAutoLock lock(&m_lock);
  return m_nError;
}

void CFileQueueItem::SetError(int32_t code) {
  xAutoLock lock(&m_lock);
  m_nError = code;
}

// The pointer leads to the item's own record: it must not be freed, lasts as long as the item, and
// shows what a later SetQueueFileInfo writes.
const QueueFileInfo* CFileQueueItem::GetQueueFileInfo() {
  xAutoLock lock(&m_lock);
  return &m_record;
}

// Copied byte by byte, so the record type must stay plain data. The need flag is not cleared here;
// until SetNeedQueueFileInfo(0) is called, GetUpdateQueueSQL keeps writing the state alone.
void CFileQueueItem::SetQueueFileInfo(const QueueFileInfo& record) {
  xAutoLock lock(&m_lock);
  memcpy(&m_record, &record, sizeof(m_record));
}

bool CFileQueueItem::NeedQueueFileInfo() {
  xAutoLock lock(&m_lock);
  return m_bNeedRecord != 0;
}

void CFileQueueItem::SetNeedQueueFileInfo(int32_t flag) {
  xAutoLock lock(&m_lock);
  m_bNeedRecord = flag;
}

void CFileQueueItem::SetTaskBegTime(const xDateTime& t) {
  xAutoLock lock(&m_lock);
  m_tmTaskBeg = t;
}

void CFileQueueItem::SetTaskEndTime(const xDateTime& t) {
  xAutoLock lock(&m_lock);
  m_tmTaskEnd = t;
}

std::string CFileQueueItem::GetDevIDNO() {
  xAutoLock lock(&m_lock);
  return m_strDevIDNO;
}

std::string CFileQueueItem::GetVehiName() {
  xAutoLock lock(&m_lock);
  return m_strVehiName;
}

std::string CFileQueueItem::GetDownSvrPath() {
  xAutoLock lock(&m_lock);
  return m_strDownSvrPath;
}

void CFileQueueItem::SetDevIDNO(const std::string& text) {
  xAutoLock lock(&m_lock);
  m_strDevIDNO = text;
}

void CFileQueueItem::SetVehiName(const std::string& text) {
  xAutoLock lock(&m_lock);
  m_strVehiName = text;
}

void CFileQueueItem::SetDownSvrPath(const std::string& text) {
  xAutoLock lock(&m_lock);
  m_strDownSvrPath = text;
}

int64_t CFileQueueItem::GetDownLength() {
  xAutoLock lock(&m_lock);
  return m_nDownLength;
}

void CFileQueueItem::SetDownLength(int64_t bytes) {
  xAutoLock lock(&m_lock);
  m_nDownLength = bytes;
}

// A record with length 0 counts as complete at once, since 0 >= 0.
bool CFileQueueItem::IsComplete() {
  xAutoLock lock(&m_lock);
  return m_nDownLength >= static_cast<int64_t>(m_record.FileLength);
}

void CFileQueueItem::AddDownData(int64_t offset, int32_t length) {
  xAutoLock lock(&m_lock);
  // Counts each byte received, including blocks that come a second time, so the speed shows
  // traffic and not progress.
  m_nWindowBytes += length;
  // The block's offset overrides the count, so a resumed or repeated block corrects it: at 1000, a
  // block of 200 bytes from offset 500 gives 700, not 1200.
  if (offset != m_nDownLength) m_nDownLength = offset;
  m_nDownLength += length;
  // A last block that reaches past the end is cut to the file's length: 900 + 200 in a file of
  // 1000 gives 1000.
  if (m_nDownLength > static_cast<int64_t>(m_record.FileLength))
    m_nDownLength = m_record.FileLength;
  if (m_nWindowStart <= 0) m_nWindowStart = xGetTickCount64();
}

// Takes no lock itself; GetDownRecInfo and GetProgressInfo call it with the lock held. Within a
// second of the window's start it returns the speed of the window before; after that it computes a
// new one and starts the next window.
uint32_t CFileQueueItem::GetSpeed() {
  if (m_nWindowStart <= 0 || xIsTickElapsed(m_nWindowStart, 1000u)) {
    const int64_t now = xGetTickCount64();
    uint32_t speed = 0;
    if (m_nWindowStart > 0) {
      // Whole seconds are used, and the test for 0 prevents a division by zero. A window of 2500
      // ms with 4194304 bytes counts as 2 s and gives 4194304 / 2048 = 2048 KB/s.
      const int64_t seconds = (now - m_nWindowStart) / 1000;
      if (seconds > 0) speed = static_cast<uint32_t>(m_nWindowBytes / (seconds * 1024));
    }
    m_nWindowBytes = 0;
    m_nSpeedKB = speed;
    m_nWindowStart = now;
  }
  return m_nSpeedKB;
}

void CFileQueueItem::SetDownFailed() {
  // One lock at a time: the item's for each step, the settings' in between.
  const int32_t state = GetStatus();
  // A finished or cancelled item keeps its state, so a late failure report cannot put it back in
  // the failed state.
  if (state == kQueueFinished || state == kQueueCancelled) return;
  const int maxFailed = DownSvrSettingsAccess::GetMaxFailed();
  // The failure must already be counted with IncFailCount. With a maximum of 3, a count of 2 gives
  // failed and 3 gives up; a maximum of 0 means no limit.
  const int32_t target =
      (maxFailed != 0 && GetFailCount() >= maxFailed) ? kQueueGivenUp : kQueueFailed;
  if (GetStatus() != target) SetStatus(target);
}

// A byte count of 0 or less keeps the length counted so far. The length is set before the state,
// so a reader that sees the item finished does not find the older length.
void CFileQueueItem::MarkFinished(int64_t bytes) {
  if (bytes > 0) SetDownLength(bytes);
  SetStatus(kQueueFinished);
}

xDateTime CFileQueueItem::FileTime(const QueueFileInfo& record, int32_t seconds) {
  // A file that runs past midnight ends on the next day, not at hour 24 or later.
  try {
    // The record holds the year as an offset from 2000 and the time as seconds of the day: year 24
    // with 3600 is 01:00:00 in 2024, and 90000 is 01:00:00 on the following day.
    return xDateTime(
        DownSvrUtils::MakeSystemTime(record.Year + 2000, record.Month, record.Day, seconds));
  } catch (...) {
    // A date that cannot be built becomes a default time, so one bad record does not stop the
    // statement or the progress report it belongs to.
    return xDateTime();
  }
}

// Builds one of two statements, by the need flag: an update of the state alone, which changes
// nothing if the row does not exist, or an upsert of the whole row. The CRC is written as signed
// in both, so 0xFFFFFFFE becomes -2 and the same row is matched.
void CFileQueueItem::GetUpdateQueueSQL(std::string& sql) {
  xAutoLock lock(&m_lock);
  xSQLMakerA maker(kQueueSqlDbType);
  if (m_bNeedRecord) {
    // A restored item knows only its key and state: write the state alone, never the
    // empty record's columns over the stored ones.
    sql = "update `down_file_queue` set `nStatus`=" + std::to_string(m_nStatus) +
          " where `DevIDNO`=" + maker.QuoteText(m_strDevIDNO) +
          " and `nDatetime`=" + std::to_string(m_nDayKey) +
          " and `nCRC`=" + std::to_string(static_cast<int32_t>(m_nCRC));
    return;
  }
  maker.SetTableName("down_file_queue");
  maker.AddInt("nDatetime", m_nDayKey);
  maker.AddInt("TaskType", m_record.TaskType);
  maker.AddInt("nTaskID", m_record.TaskID);
  maker.AddString("DevIDNO", m_strDevIDNO);
  maker.AddInt("channel", m_record.Channel);
  maker.AddString("RecFile", Slashed(m_record.GetFilePath()));
  maker.AddDateTime("FileTimeBegin", FileTime(m_record, m_record.BeginSecond));
  maker.AddDateTime("FileTimeEnd", FileTime(m_record, m_record.EndSecond));
  maker.AddInt("nStatus", m_nStatus);
  // The signed form, as the day's restore reads it back.
  maker.AddInt("nCRC", static_cast<int32_t>(m_nCRC));
  sql = maker.GetUpsertSQL();
}

// The item's lock is held through the settings and registry calls below, so these must not wait
// for a thread that wants this item. The step numbers given to the watchdog mark how far the
// method got.
void CFileQueueItem::GetUpdateDownFileSQL(std::string& sql, HOUNDKIT_HANDLE dog) {
  xAutoLock lock(&m_lock);
  HOUNDKIT_SetThrdDogStep(dog, 5632411);
  xSQLMakerA maker(kQueueSqlDbType);
  maker.SetTableName("down_file");
  maker.AddString("DevIDNO", m_strDevIDNO);
  maker.AddInt("TaskType", m_record.TaskType);
  maker.AddInt("nTaskID", m_record.TaskID);
  HOUNDKIT_SetThrdDogStep(dog, 5632412);
  maker.AddString("RecFile", Slashed(m_record.GetFilePath()));
  maker.AddInt("Channel", m_record.Channel);
  maker.AddInt64("FileLength", m_record.FileLength);
  maker.AddInt("FileType", m_record.FileType);
  maker.AddInt("FileAttr", m_record.FileAttr);
  HOUNDKIT_SetThrdDogStep(dog, 5632413);
  maker.AddDateTime("FileBegTime", FileTime(m_record, m_record.BeginSecond));
  maker.AddDateTime("FileEndTime", FileTime(m_record, m_record.EndSecond));
  maker.AddDateTime("TaskBegTime", m_tmTaskBeg);
  maker.AddDateTime("TaskEndTime", m_tmTaskEnd);
  HOUNDKIT_SetThrdDogStep(dog, 5632414);
  const std::string serverIdno = DownSvrSettingsAccess::GetServerIDNO();
  maker.AddInt("DownSvrID", GetWifiStationRegistry().GetServerID(serverIdno.c_str()));
  HOUNDKIT_SetThrdDogStep(dog, 5632415);
  // Changes the member itself, so GetDownSvrPath returns the path with forward slashes from here
  // on.
  m_strDownSvrPath = Slashed(m_strDownSvrPath);
  maker.AddString("DownSvrPath", m_strDownSvrPath);
  maker.AddInt("Status", m_nStatus);
  maker.AddInt("Error", m_nError);
  maker.AddInt64("AlarmType", m_record.AlarmInfo);
  HOUNDKIT_SetThrdDogStep(dog, 5632416);
  sql = maker.GetUpsertSQL();
  HOUNDKIT_SetThrdDogStep(dog, 5632417);
  GetFileLogger()->WriteLog(1, "CFileQueueItem::GetUpdateDownFileSQL, strFileName=%s, sql=%s\n",
                            m_strDownSvrPath.c_str(), sql.c_str());
  HOUNDKIT_SetThrdDogStep(dog, 5632418);
}

// Expects the caller to hold the lock. A file is reported while its length and path are known and
// bytes are still due: of 1000 bytes, 999 is reported and 1000 is not, whatever the status says.
bool CFileQueueItem::HasReportableFile() const {
  return m_record.FileLength != 0 && m_record.FilePath[0] != '\0' &&
         m_nDownLength < static_cast<int64_t>(m_record.FileLength);
}

// When it returns false, rec is untouched. On success just the fields below are set, so the caller
// clears the structure beforehand if it reads others.
bool CFileQueueItem::GetDownRecInfo(const std::string& devIP, DownRecInfo& rec,
                                    const std::string& vehiName) {
  xAutoLock lock(&m_lock);
  if (!HasReportableFile()) return false;
  // The name passed in replaces the stored one, and later GetVehiName calls return it.
  m_strVehiName = vehiName;
  CopyText(rec.szVehiName, sizeof(rec.szVehiName), m_strVehiName);
  CopyText(rec.szDevIP, sizeof(rec.szDevIP), devIP);
  CopyText(rec.szDevIDNO, sizeof(rec.szDevIDNO), m_strDevIDNO);
  CopyText(rec.szDevFile, sizeof(rec.szDevFile), m_record.GetFilePath());
  rec.dwDownLen = static_cast<DWORD>(m_nDownLength);
  rec.dwFileLen = m_record.FileLength;
  m_tmTaskBeg.CopySysTime(&rec.tmStart);
  // Reading the speed can close the measuring window, which both report methods share: the one
  // that comes first computes the value and the other gets it from the store.
  rec.dwSpeedKB = GetSpeed();
  CopyText(rec.szLocalFile, sizeof(rec.szLocalFile), m_strDownSvrPath);
  return true;
}

// Follows the same conditions as GetDownRecInfo but fills the fuller record, with file times,
// state, error and retry counts, that CFileProgressManager writes to the database.
bool CFileQueueItem::GetProgressInfo(const std::string& devIP, DownProgressInfo& info,
                                     const std::string& vehiName) {
  xAutoLock lock(&m_lock);
  if (!HasReportableFile()) return false;
  info.nSvrID = static_cast<int32_t>(SIGNON_GetSvrID());
  CopyText(info.szDevIDNO, sizeof(info.szDevIDNO), m_strDevIDNO);
  // The limit is 255 here and for the local path, not the array's size, so at most 254 bytes of
  // text are kept.
  CopyText(info.szFileName, 255, Slashed(m_record.GetFilePath()));
  info.nChannel = static_cast<uint32_t>(m_record.Channel);
  info.nRecording = m_record.Recording != 0 ? 1 : 0;
  info.nChannelMask = m_record.ChannelMask;
  info.nAlarmInfo = m_record.AlarmInfo;
  info.nFileType = static_cast<uint32_t>(m_record.FileType);
  info.nFileAttr = static_cast<uint32_t>(m_record.FileAttr);
  info.nFileLength = m_record.FileLength;
  FileTime(m_record, m_record.BeginSecond).CopySysTime(&info.tmFileBeg);
  FileTime(m_record, m_record.EndSecond).CopySysTime(&info.tmFileEnd);
  info.nDownLength = static_cast<uint32_t>(m_nDownLength);
  CopyText(info.szLocalPath, 255, Slashed(m_strDownSvrPath));
  m_tmTaskBeg.CopySysTime(&info.tmTaskBeg);
  m_tmTaskEnd.CopySysTime(&info.tmTaskEnd);
  info.nSpeedKB = GetSpeed();
  info.nStatus = static_cast<uint32_t>(m_nStatus);
  info.nError = static_cast<uint32_t>(m_nError);
  info.nFailCount = static_cast<uint32_t>(m_nFailCount);
  info.nTimeoutCount = static_cast<uint32_t>(m_nTimeoutCount);
  m_strVehiName = vehiName;
  CopyText(info.szVehiName, sizeof(info.szVehiName), m_strVehiName);
  CopyText(info.szDevIP, sizeof(info.szDevIP), devIP);
  info.nTaskType = static_cast<uint32_t>(m_record.TaskType);
  // A negative id survives the unsigned field: -1 is stored as 4294967295 and CFileProgressManager
  // casts it back to -1.
  info.nTaskID = static_cast<uint32_t>(m_record.TaskID);
  return true;
}
