/*
 * Brings one recorded file from a device to a local disk and reports the outcome to the server.
 * Poll drives it step by step: it checks whether the file is already there, starts a worker
 * thread, watches that worker, and waits between retries. The worker picks the path, opens the
 * writer and drains received data into the file, while the pull library's callback raises
 * m_bSuccess or m_bFailed. DownWait, on the polling side, turns those flags into a finished file,
 * a retry or a final refusal. The local path is shared between threads under m_pathLock.
 */
#include "service/devicedownload/CRecordDownload.h"

#include <cstdio>
#include <cstring>

#include "foundation/CFileLogger.h"
#include "foundation/TextTimeFuncs.h"
#include "platform/win/WinTime.h"
#include "foundation/xDateTime.h"
#include "foundation/xFileQuery.h"
#include "foundation/xTextConvert.h"
#include "platform/framekit/framekit.h"
#include "platform/houndkit/houndkit.h"
#include "platform/pullkit/pullkit.h"
#include "platform/recwire/RecWire.h"
#include "platform/signon/signon.h"
#include "platform/volwarden/volwarden.h"
#include "platform/win/DriveMap.h"
#include "service/core/StorageLayout.h"
#include "service/devicedownload/CDayDownload.h"
#include "service/devicedownload/CDownloadFile.h"
#include "service/devicedownload/CDownloadStream.h"
#include "service/devicedownload/DeviceDownloadContext.h"
#include "service/devicedownload/DeviceDownloadStateTable.h"

namespace {

// Turns a day and a count of seconds since its midnight into a full time: 3661 seconds gives
// 01:01:01 on that day.
SYSTEMTIME DayTime(int year, int month, int day, uint32_t seconds) {
  SYSTEMTIME midnight{};
  midnight.wYear = static_cast<WORD>(year);
  midnight.wMonth = static_cast<WORD>(month);
  midnight.wDay = static_cast<WORD>(day);
  SYSTEMTIME out = midnight;
  SysTimeAddSeconds(&out, midnight, static_cast<int32_t>(seconds));
  return out;
}

SYSTEMTIME LocalNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return now;
}

void Slashes(char* text) { ReplaceChar(text, '\\', '/'); }

// The result points either to a literal or into buf, so buf has to live as long as the returned
// text is used.
const char* ErrorText(int code, char* buf, size_t size) {
  switch (code) {
    case GPS_ERR_DEV_NO_EXIST: return "GPS_ERR_DEV_NO_EXIST";
    case GPS_ERR_DEV_NO_RESP: return "GPS_ERR_DEV_NO_RESP, No response from device.";
    case GPS_ERR_DEV_DIS_ONLINE: return "GPS_ERR_DEV_DIS_ONLINE";
    case GPS_ERR_DEV_CNT_FAILED: return "GPS_ERR_DEV_CNT_FAILED";
    case GPS_ERR_FILE_NO_EXIST:
      return "GPS_ERR_FILE_NO_EXIST,Device or Server has no specified file.";
    default:
      snprintf(buf, size, "(%d) defined in GPSErrorDef.h", code);
      return buf;
  }
}

// The text after the last dot, at most 16 characters; empty without a dot.
std::string Extension(const char* name) {
  // "a.tar.gz" gives "gz". A longer ending yields an empty string instead of being cut, and letter
  // case is kept, so "AVI" does not match the "avi" test in BuildDownPath.
  const char* dot = strrchr(name, '.');
  if (!dot || strlen(dot + 1) > 16) return std::string();
  return dot + 1;
}

}  // namespace

CRecordDownload::CRecordDownload(const DeviceDownloadContext& context, const char* idno,
                                 const FoundFileRecord& found, int year, int month, int day,
                                 bool downStream, CDayDownload* owner)
    : m_context(context),
      m_owner(owner),
      m_found(found),
      m_year(year),
      m_month(month),
      m_day(day),
      m_checkTick(context.Now()),
      m_failedTick(context.Now()),
      m_lastDataTick(context.Now()) {
  // The name sits in a fixed-size field that may be filled to its last byte; the terminator is
  // forced because strrchr and the log calls read it as a C string.
  m_found.szFile[sizeof m_found.szFile - 1] = 0;
  SetFieldText(m_szDevIDNO, sizeof m_szDevIDNO, idno ? idno : "");
  m_tmFileBegin = DayTime(year, month, day, found.uBeginSecond);
  m_tmFileEnd = DayTime(year, month, day, found.uEndSecond);
  m_tmDownStart = m_tmDownStop = LocalNow();
  const uint32_t attr = found.uFileAttr;
  // Pictures and logs hold no frames to replay, so they are fetched as plain files even when the
  // caller asked for streaming.
  if (attr != GPS_FILE_ATTRIBUTE_JPEG && attr != GPS_FILE_ATTRIBUTE_LOG && downStream) {
    m_bDownStream = true;
    m_writer = std::make_unique<CDownloadStream>(this);
  } else {
    m_writer = std::make_unique<CDownloadFile>(this);
  }
  GetFileLogger()->WriteLog(1, "CRecordDownload::CRecordDownload [%s][%s] bDownStream:%d, m_bDownStream:%d",
                            m_szDevIDNO, DevFile(), downStream ? 1 : 0, m_bDownStream ? 1 : 0);
  // Has to come after the writer is made, because Reset calls into it.
  Reset();
}

CRecordDownload::~CRecordDownload() {
  // The worker uses m_writer until its last drain, so it is stopped before the writer is freed.
  StopWorker(kStopWaitMs);
  m_writer.reset();
}

// Clears the outcome of one attempt but not m_nFailedCount, which has to survive retries for
// CheckFailed to work. StartDown calls it only after finding no worker running, since a worker
// reads these flags.
void CRecordDownload::Reset() {
  m_nErrorCode = 0;
  m_bSuccess = false;
  m_bFailed = false;
  m_writer->Reset();
}

std::string CRecordDownload::GetLocalPath() const {
  // A copy is returned under the lock, because the worker may be storing a new path in
  // AllocDownPath while another thread asks for it.
  std::lock_guard<std::mutex> lock(m_pathLock);
  return m_szLocalFile;
}

void CRecordDownload::GetFoundHead(FoundFileRecord* head) const {
  memset(head, 0, sizeof *head);
  // Only the leading kFoundFileHeadLen bytes are copied; whatever follows in the caller's record
  // stays zero.
  memcpy(head, &m_found, kFoundFileHeadLen);
}

void CRecordDownload::SetLastDataTick() { m_lastDataTick = m_context.Now(); }

RecFileInfo CRecordDownload::MakeRecFileInfo() const {
  RecFileInfo file{};
  file.SetFilePath(DevFile());
  file.SetDevIDNO(m_szDevIDNO);
  file.AlarmInfo = m_found.uAlarmInfo;
  file.Year = static_cast<uint32_t>(m_year);
  file.Month = static_cast<uint32_t>(m_month);
  file.Day = static_cast<uint32_t>(m_day);
  file.BeginSecond = static_cast<int32_t>(m_found.uBeginSecond);
  file.EndSecond = static_cast<int32_t>(m_found.uEndSecond);
  file.Channel = m_found.uChannel;
  file.FileLength = static_cast<int32_t>(m_found.uFileLength);
  file.FileType = m_found.uFileType;
  return file;
}

// The order of the tests is the state order: a running transfer first, then a pending retry, then
// the periodic check. m_bFinished is not looked at here, so the caller decides when to stop
// polling; a file given up by CheckFailed still has m_bRetryWait set and would start again.
void CRecordDownload::Poll(HOUNDKIT_HANDLE dog) {
  if (m_bRunning) {
    DownWait(dog);
    m_writer->UpdateSpeed();
  } else if (m_bRetryWait) {
    if (m_context.Elapsed(m_failedTick, kRetryWaitMs)) DownStart();
  } else if (m_bCheckNow || m_context.Elapsed(m_checkTick, kCheckMs)) {
    DownCheck(dog);
    m_bCheckNow = false;
  }
}

void CRecordDownload::DownCheck(HOUNDKIT_HANDLE dog) {
  int32_t status = 0;
  // When the server gives no usable answer nothing is started; the tick below is renewed, and the
  // question is asked again after kCheckMs.
  if (GetFileDownStatus(&status)) {
    if (status == 1) {
      m_bSuccess = true;
      GetFileLogger()->WriteLog(1, "CRecordDownload::DownCheck [%s][%s] GetFileDownStatus DownSuc",
                                m_szDevIDNO, DevFile());
      Finish();
    } else if (IsAlreadyDownInLocal(dog)) {
      m_bSuccess = true;
      GetFileLogger()->WriteLog(1, "CRecordDownload::DownCheck IsAlreadyDownInLocal DownSuc [%s][%s]",
                                m_szDevIDNO, DevFile());
      Finish();
    } else {
      GetFileLogger()->WriteLog(1, "CRecordDownload::DownCheck GetFileDownStatus [%s][%s] Status:%d",
                                m_szDevIDNO, DevFile(), status);
      // IsAlreadyDownInLocal may have set m_bFailed for want of a path. StartDown clears that
      // through Reset, and the worker tries to find a path again.
      DownStart();
    }
  }
  m_checkTick = m_context.Now();
}

bool CRecordDownload::GetFileDownStatus(int32_t* status) {
  // The server is not asked about logs. The answer 3 differs from 1, so DownCheck goes on to
  // compare the local file and downloads the log if that falls short.
  if (m_found.uFileAttr == GPS_FILE_ATTRIBUTE_LOG) {
    GetFileLogger()->WriteLog(1, "CRecordDownload::GetFileDownStatus [%s][%s] GPS_FILE_ATTRIBUTE_LOG",
                              m_szDevIDNO, DevFile());
    *status = 3;
    return true;
  }
  FileStatusQuery query{};
  SetFieldText(query.szDevIDNO, sizeof query.szDevIDNO, m_szDevIDNO);
  SetFieldText(query.szDevFile, sizeof query.szDevFile, DevFile());
  // The path is sent with forward slashes, as in the later status report, so both messages name
  // the file the same way.
  Slashes(query.szDevFile);
  BYTE result = 1;
  std::vector<uint8_t> reply;
  if (!m_context.sendRequest(DOWN_SVR_SUB_GET_FILE_STATUS, &query, sizeof query,
                             DOWN_SVR_SUB_GET_FILE_STATUS_ACK, &result, &reply) ||
      result != 0)
    return false;
  return ReadFileStatusReply(reply.data(), reply.size(), status);
}

bool CRecordDownload::IsAlreadyDownInLocal(HOUNDKIT_HANDLE dog) {
  if (!AllocDownPath(dog)) {
    m_bFailed = true;
    GetFileLogger()->WriteLog(2, "CRecordDownload::IsAlreadyDownInLocal [%s][%s] AllocDownPath Failed",
                              m_szDevIDNO, DevFile());
    return false;
  }
  FILE* file = fopen(GetLocalPath().c_str(), "rb");
  if (!file) return false;
  fseeko(file, 0, SEEK_END);
  const int64_t size = ftello(file);
  fclose(file);
  // Only the size is compared. For a recorded length of 1000, a local file of 1000 bytes or more
  // counts as complete and 999 does not; with a length of 0 any existing file that opens is
  // enough. A failed ftello gives -1 and so never passes.
  return size >= static_cast<int64_t>(m_found.uFileLength);
}

bool CRecordDownload::DownStart() {
  GetFileLogger()->WriteLog(1, "CRecordDownload::DownStart [%s][%s], Length:%u", m_szDevIDNO,
                            DevFile(), m_found.uFileLength);
  const bool started = StartDown();
  // Sends the following Poll calls to DownWait, which is where the worker's flags are evaluated.
  m_bRunning = true;
  m_bRetryWait = false;
  return started;
}

// Refuses while a worker still runs, because clearing the flags and the writer under it would mix
// two attempts.
bool CRecordDownload::StartDown() {
  if (m_thread.IsRunning()) {
    GetFileLogger()->WriteLog(2, "CRecordDownload::StartDown Failed to start download thread.");
    return false;
  }
  m_context.SetState(m_szDevIDNO, DeviceDownloadStateTable::kDownloading, false);
  m_bTransferStarted = false;
  Reset();
  m_tmDownStart = m_tmDownStop = LocalNow();
  return m_thread.StartThread(&CRecordDownload::DownProcess, this);
}

// The steps depend on each other: the path gives the folder, the folder must exist before the
// writer opens the file, and the writer supplies the offset at which the transfer begins. The
// early returns come before the watchdog is registered, so they have nothing to remove.
uint32_t CRecordDownload::DownProcess(void* context) {
  auto* self = static_cast<CRecordDownload*>(context);
  if (!self->AllocDownPath(nullptr)) {
    self->m_bFailed = true;
    GetFileLogger()->WriteLog(2, "CRecordDownload::DownProcess [%s][%s] AllocDownPath Failed",
                              self->m_szDevIDNO, self->DevFile());
    return 0;
  }
  std::wstring folder = xUtf8ToWide(self->GetLocalPath());
  // Keeps everything up to and including the last slash: "D:/a/b/x.avi" leaves "D:/a/b/".
  folder.erase(folder.rfind(L'/') + 1);
  xCreateDirTree(folder);
  int64_t offset = 0;
  if (!self->m_writer->OpenRecWriter(&offset)) {
    self->m_bFailed = true;
    GetFileLogger()->WriteLog(2, "CRecordDownload::DownProcess [%s][%s] OpenRecWriter Failed",
                              self->m_szDevIDNO, self->DevFile());
    return 0;
  }
  HOUNDKIT_HANDLE dog = nullptr;
  HOUNDKIT_AddThrdDogEx(&dog, "CRecordDownload::DownProcess", 218);
  GetFileLogger()->WriteLog(1, "CRecordDownload::DownProcess Begin:%u, [%s][%s] Offset=%lld",
                            self->m_thread.GetThreadId(), self->m_szDevIDNO, self->DevFile(),
                            static_cast<long long>(offset));
  self->m_writer->StartRecDown(offset);
  self->m_bTransferStarted = true;
  int64_t stateTick = self->m_context.Now();
  // The wait paces the loop: each turn takes up to stepMs, then checks the flags and drains what
  // has arrived.
  while (!self->m_thread.WaitForStop(self->m_context.stepMs)) {
    if (self->m_bSuccess || self->m_bFailed) break;
    if (self->m_writer->IsWriteError() || self->m_writer->IsDataError()) {
      // The file cannot be completed this time: a failure like any other, retried.
      self->m_bFailed = true;
      break;
    }
    // A silent transfer ends as a failure without an error code of its own, so DownWait treats it
    // as one to retry.
    if (self->m_context.Elapsed(self->m_lastDataTick, kNoDataMs)) {
      GetFileLogger()->WriteLog(2, "CRecordDownload::DownProcess DownData [%s][%s] TIMEIsTimeOut",
                                self->m_szDevIDNO, self->DevFile());
      self->m_bFailed = true;
      break;
    }
    self->m_writer->WriteToFile(false, dog);
    // Renews the device's downloading state about every 5 s while the loop runs, whether or not
    // this turn wrote anything.
    if (self->m_context.Elapsed(stateTick, 5000)) {
      self->m_context.SetState(self->m_szDevIDNO, DeviceDownloadStateTable::kDownloading, true);
      stateTick = self->m_context.Now();
    }
    HOUNDKIT_FeedThrdDog(dog);
  }
  HOUNDKIT_DelThrdDog(dog);
  // The transfer is stopped first, then the final drain writes what is still buffered, and the
  // file is closed last because that drain needs it open. The watchdog is already gone, so the
  // drain gets a null handle.
  self->m_writer->StopDown();
  self->m_writer->WriteToFile(true, nullptr);
  self->m_writer->CloseWriter();
  // A drain that failed at the end leaves the file incomplete.
  if (self->m_bSuccess && (self->m_writer->IsWriteError() || self->m_writer->IsDataError())) {
    self->m_bSuccess = false;
    self->m_bFailed = true;
  }
  GetFileLogger()->WriteLog(1, "CRecordDownload::DownProcess End:%u [%s][%s]",
                            self->m_thread.GetThreadId(), self->m_szDevIDNO, self->DevFile());
  return 0;
}

// Only raises flags and refreshes ticks. Stopping the worker and sending reports are left to the
// polling side.
void CRecordDownload::DoDownMsgCB(int msg, int param, void* context) {
  auto* self = static_cast<CRecordDownload*>(context);
  if (!self) return;
  GetFileLogger()->WriteLog(1, "CRecordDownload::DoDownMsgCB [%s][%s] Msg:%d, Param:%d",
                            self->m_szDevIDNO, self->DevFile(), msg, param);
  if (msg == PULLKIT_MSG_FINISHED) {
    self->m_bSuccess = true;
  } else if (msg == PULLKIT_MSG_FAILED) {
    // Stored before the flag is raised, because DownWait uses the code to choose between a retry
    // and giving up once it sees m_bFailed.
    self->m_nErrorCode = param;
    self->m_bFailed = true;
    char buf[64];
    GetFileLogger()->WriteLog(2, "CRecordDownload::DoDownMsgCB Failed [%s][%s] Msg=%d, Param=%d, Error=%s",
                              self->m_szDevIDNO, self->DevFile(), msg, param,
                              ErrorText(param, buf, sizeof buf));
  } else if (msg == PULLKIT_MSG_DATA) {
    // Postpones the no-data timeout that DownProcess checks.
    self->SetLastDataTick();
    self->m_writer->RestartSpeedWindow();
  }
}

// A failure outweighs a success when both flags are set. If the final drain turns a success into a
// failure, control falls through to the retry branch in the same call.
void CRecordDownload::DownWait(HOUNDKIT_HANDLE dog) {
  if (m_bSuccess && !m_bFailed) {
    // The worker's last drain may still turn the success into a failure.
    StopWorker(kStopWaitMs);
    if (!m_bFailed) {
      GetFileLogger()->WriteLog(1, "CRecordDownload::DownWait DownSuc [%s][%s]", m_szDevIDNO,
                                DevFile());
      // Finish runs before the report, so the end time it sets is the one the server receives.
      Finish();
      SendFileDownStatus(1, 0, dog);
      return;
    }
  }
  if (m_bFailed && m_nErrorCode != GPS_ERR_FILE_NO_EXIST) {
    GetFileLogger()->WriteLog(2, "CRecordDownload::DownWait DownFailed [%s][%s]", m_szDevIDNO,
                              DevFile());
    // Also clears m_bRunning, so the next Poll reaches the retry wait instead of coming back here
    // and counting the same failure twice.
    StopWorker(kStopWaitMs);
    m_bRetryWait = true;
    ++m_nFailedCount;
    m_failedTick = m_context.Now();
    CheckFailed();
  } else if (m_bFailed) {
    // A file the device does not have is a final answer, not a failed attempt: the flag is
    // dropped, no retry follows, and the server gets result 2 with the error code.
    m_bFailed = false;
    GetFileLogger()->WriteLog(2, "CRecordDownload::DownWait IsFileNoExist [%s][%s]", m_szDevIDNO,
                              DevFile());
    Finish();
    SendFileDownStatus(2, GPS_ERR_FILE_NO_EXIST, dog);
  }
}

void CRecordDownload::CheckFailed() {
  // The first two failures lead to a retry and the third ends the file. A session-limit failure
  // never ends it but is still counted, so after three of those a single failure of another kind
  // is enough.
  if (m_nFailedCount > 2 && m_nErrorCode != GPS_ERR_DEV_SESSION_LIMIT) {
    GetFileLogger()->WriteLog(2, "CRecordDownload::CheckFailed Over FaileCount, Down Failed [%s][%s]",
                              m_szDevIDNO, DevFile());
    m_bFinished = true;
  }
}

void CRecordDownload::Finish() {
  // Set here for a worker that has already ended; StopWorker sets it again if it still had to stop
  // one.
  m_tmDownStop = LocalNow();
  m_bFinished = true;
  StopWorker(kStopWaitMs);
  m_nFailedCount = 0;
}

void CRecordDownload::StopWorker(uint32_t ms) {
  if (m_thread.IsRunning()) {
    m_thread.StopThread(ms);
    m_tmDownStop = LocalNow();
  }
  m_bRunning = false;
}

// Logs are not reported to the server. A successful one is instead marked as done for today's
// date, the same date BuildDownPath uses for its folder.
bool CRecordDownload::SendFileDownStatus(int result, int errorCode, HOUNDKIT_HANDLE dog) {
  if (m_found.uFileAttr == GPS_FILE_ATTRIBUTE_LOG) {
    if (result == 1) {
      const SYSTEMTIME today = LocalNow();
      m_context.setDownDevLogDone(m_szDevIDNO, today.wYear, today.wMonth, today.wDay);
    }
    GetFileLogger()->WriteLog(1, "CRecordDownload::SendFileDownStatus GPS_FILE_ATTRIBUTE_LOG [%s][%s] %d,%d",
                              m_szDevIDNO, DevFile(), result, errorCode);
    return true;
  }
  FileStatusReport report{};
  SetFieldText(report.szDevIDNO, sizeof report.szDevIDNO, m_szDevIDNO);
  SetFieldText(report.szDevFile, sizeof report.szDevFile, DevFile());
  Slashes(report.szDevFile);
  report.uFileLength = m_found.uFileLength;
  report.uFileType = m_found.uFileType;
  report.uChannel = m_found.uChannel;
  report.tmFileBegin = m_tmFileBegin;
  report.tmFileEnd = m_tmFileEnd;
  report.tmDownBegin = m_tmDownStart;
  report.tmDownEnd = m_tmDownStop;
  report.uSvrID = SIGNON_GetSvrID();
  SetFieldText(report.szLocalFile, sizeof report.szLocalFile, GetLocalPath());
  Slashes(report.szLocalFile);
  report.nResult = result;
  report.nErrorCode = errorCode;
  report.uFileAttr = m_found.uFileAttr;
  report.uAlarmInfo = m_found.uAlarmInfo;
  HOUNDKIT_FeedThrdDog(dog);
  // Preset to a failure code; the report counts as delivered only if the request succeeds and the
  // server answers 0.
  BYTE code = 1;
  return m_context.sendRequest(DOWN_SVR_SUB_SEND_FILE_STATUS, &report, sizeof report,
                               DOWN_SVR_SUB_SEND_FILE_STATUS_ACK, &code, nullptr) &&
         code == 0;
}

std::wstring CRecordDownload::BuildDownPath(char drive) const {
  const uint32_t attr = m_found.uFileAttr;
  // Any attribute other than picture or log is stored as a recording.
  uint32_t category = attr == GPS_FILE_ATTRIBUTE_JPEG || attr == GPS_FILE_ATTRIBUTE_LOG
                          ? attr : GPS_FILE_ATTRIBUTE_RECORD;
  const std::string ext = Extension(DevFile());
  const uint32_t byName = ext == "avi" ? GPS_FILE_ATTRIBUTE_RECORD
                          : ext == "jpg" ? GPS_FILE_ATTRIBUTE_JPEG : 0;
  // The file name outweighs the attribute: an "x.avi" announced as a picture goes to the
  // recordings folder, and the mismatch is logged. The table is indexed by the category, so the
  // three attribute constants have to stay below 5.
  if (byName && byName != category) {
    static const char* names[] = {"", "JPEG_FILE", "RECORD_FILE", "", "LOG_FILE"};
    const SYSTEMTIME now = LocalNow();
    GetFileLogger()->WriteLog(2, "%s nearly stored to %s on %04d-%02d-%02d %02d:%02d:%02d",
                              DevFile(), names[category], now.wYear, now.wMonth, now.wDay,
                              now.wHour, now.wMinute, now.wSecond);
    category = byName;
  }
  int year = m_year, month = m_month, day = m_day;
  // Tests the attribute, not the category, so a log keeps today's date even if its extension moved
  // it to another folder.
  if (attr == GPS_FILE_ATTRIBUTE_LOG) {
    const SYSTEMTIME today = LocalNow();
    year = today.wYear;
    month = today.wMonth;
    day = today.wDay;
  }
  std::string name;
  // A streamed recording is written anew through framekit, so its name is made from its times,
  // channel and type instead of the device's file name.
  if (m_bDownStream) {
    char made[260] = {};
    FRAMEKIT_MakeRecName(FRAMEKIT_GetDecHandle(), m_tmFileBegin, m_tmFileEnd,
                         static_cast<int>(m_found.uChannel), static_cast<int>(m_found.uFileType),
                         made, sizeof made);
    name = made;
  } else {
    const char* file = DevFile();
    // A backslash is looked for first and a forward slash only when there is none: "D:\rec\01.avi"
    // gives "01.avi", and a name without either is used whole.
    const char* cut = strrchr(file, '\\');
    if (!cut) cut = strrchr(file, '/');
    name = cut ? cut + 1 : file;
  }
  const std::wstring safeName = MakeSafeNameComponent(xUtf8ToWide(name));
  const std::string vehicle = m_owner ? FieldText(m_owner->GetDeviceStatus().szVehiName, 64) : "";
  const std::wstring folder =
      BuildStorageFolder(drive, category, year, month, day, vehicle, m_szDevIDNO);
  // An empty result means that no usable path exists on this drive; AllocDownPath relies on that
  // in both of its uses.
  if (folder.empty() || safeName.empty()) return std::wstring();
  return folder + safeName;
}

// Prefers a drive that already holds the file, so an earlier download is found again instead of
// being started elsewhere. The loop does not stop at the first hit: if D and E both hold it and
// both pass the disk tests, E is taken.
bool CRecordDownload::AllocDownPath(HOUNDKIT_HANDLE dog) {
  HOUNDKIT_FeedThrdDog(dog);
  std::wstring taken;
  for (char letter : EnumLocalDrives()) {
    if (letter < 'C') continue;
    const std::wstring path = BuildDownPath(letter);
    if (path.empty() || !xFileExists(path)) continue;
    const std::string narrow = xWideToUtf8(path);
    if (VOLWARDEN_IsDiskWrite(letter) == 0 && VOLWARDEN_IsDiskFull(letter) != 0) {
      GetFileLogger()->WriteLog(1, "CRecordDownload::AllocDownPath Exist, [%s][%s] Path:%s",
                                m_szDevIDNO, DevFile(), narrow.c_str());
      taken = path;
    } else {
      GetFileLogger()->WriteLog(2, "CRecordDownload::AllocDownPath Exist, [%s][%s] Disk(%c) InValid, Path:%s",
                                m_szDevIDNO, DevFile(), letter, narrow.c_str());
    }
  }
  if (taken.empty()) {
    char letter = 0;
    // The path is built only when a disk was found, since the right side of the test is skipped
    // otherwise; letter is still 0 in that case.
    if (VOLWARDEN_GetValidDisk(0, 0, &letter) != 0 || (taken = BuildDownPath(letter)).empty()) {
      GetFileLogger()->WriteLog(1, "CRecordDownload::AllocDownFilePath [%s][%s] GetDisk Failed",
                                m_szDevIDNO, DevFile());
      return false;
    }
    GetFileLogger()->WriteLog(1, "CRecordDownload::AllocDownFilePath [%s][%s] GetDisk Success! Path:%s",
                              m_szDevIDNO, DevFile(), xWideToUtf8(taken).c_str());
  }
  const std::string narrow = xWideToUtf8(taken);
  // The size is in UTF-8 bytes, so a name with non-ASCII letters reaches the limit with fewer
  // characters.
  if (narrow.size() >= sizeof m_szLocalFile) return false;  // would not fit the stored path
  // Both forms of the path change under one lock, so a reader that takes it cannot see the new one
  // beside the old.
  std::lock_guard<std::mutex> lock(m_pathLock);
  SetFieldText(m_szLocalFile, sizeof m_szLocalFile, narrow);
  m_wLocalFile = taken;
  return true;
}

// Fills the caller's record with a snapshot for status lists. An empty device file name is logged,
// but the record is still filled.
void CRecordDownload::GetDownRecInfo(DownRecInfo* info) {
  SetFieldText(info->szDevIDNO, sizeof info->szDevIDNO, m_szDevIDNO);
  if (!DevFile()[0])
    GetFileLogger()->WriteLog(2, "CRecordDownload::GetDownRecInfo No record file name");
  SetFieldText(info->szDevFile, sizeof info->szDevFile, DevFile());
  info->dwDownLen = static_cast<DWORD>(m_writer->GetWrittenBytes());
  info->dwFileLen = m_found.uFileLength;
  info->tmStart = m_tmDownStart;
  info->dwSpeedKB = m_writer->GetSpeedKB();
  SetFieldText(info->szLocalFile, sizeof info->szLocalFile, GetLocalPath());
}
