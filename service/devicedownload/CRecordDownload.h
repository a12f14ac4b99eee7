// One found file taken to the local storage: asks the platform server whether it was
// downloaded before, looks for a complete local copy, chooses the local path, runs the
// transfer on its own worker through its writer, retries, gives up after repeated
// failures and reports the result to the platform server.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/CThreadBase.h"
#include "service/devicedownload/DownSvrRecords.h"
#include "platform/netwire/RecFileInfo.h"
#include "platform/netwire/DownRecInfo.h"

class CDayDownload;
class CDownloadBase;
struct DeviceDownloadContext;
typedef struct HOUNDKIT_DOG_TAG* HOUNDKIT_HANDLE;

class CRecordDownload {
 public:
  static constexpr int64_t kNoDataMs = 90000;
  static constexpr int64_t kRetryWaitMs = 60000;
  static constexpr int64_t kCheckMs = 60000;
  static constexpr uint32_t kStopWaitMs = 30000;

  // `owner` may be null: the download then has no vehicle name.
  CRecordDownload(const DeviceDownloadContext& context, const char* idno,
                  const FoundFileRecord& found, int year, int month, int day, bool downStream,
                  CDayDownload* owner);
  ~CRecordDownload();
  CRecordDownload(const CRecordDownload&) = delete;
  CRecordDownload& operator=(const CRecordDownload&) = delete;

  void Reset();
  // Called by the day's worker once a second.
  void Poll(HOUNDKIT_HANDLE dog);
  void StopWorker(uint32_t ms);
  void GetDownRecInfo(DownRecInfo* info);

  bool IsFinished() const { return m_bFinished; }
  bool IsSuccess() const { return m_bSuccess; }
  bool IsFailed() const { return m_bFailed; }
  bool IsRunning() const { return m_bRunning; }
  bool IsRetryWait() const { return m_bRetryWait; }
  // The worker has asked the library for the data.
  bool IsTransferStarted() const { return m_bTransferStarted; }
  bool IsStreaming() const { return m_bDownStream; }
  int GetFailedCount() const { return m_nFailedCount; }
  int GetErrorCode() const { return m_nErrorCode; }
  const char* GetIDNO() const { return m_szDevIDNO; }
  std::string GetLocalPath() const;
  void GetFoundHead(FoundFileRecord* head) const;
  const FoundFileRecord& GetFound() const { return m_found; }
  void SetLastDataTick();
  void SetFailed() { m_bFailed = true; }
  const DeviceDownloadContext& GetContext() const { return m_context; }
  // What playback asks the library for.
  RecFileInfo MakeRecFileInfo() const;
  // The local path of the file on a drive; empty when none can be built there.
  std::wstring BuildDownPath(char drive) const;

  static void DoDownMsgCB(int msg, int param, void* context);
  // Chooses the local path on a storage disk: a drive that holds the file already, else
  // the disk library's choice.
  bool AllocDownPath(HOUNDKIT_HANDLE dog);
  CDownloadBase* GetWriter() { return m_writer.get(); }

 private:
  void DownCheck(HOUNDKIT_HANDLE dog);
  bool GetFileDownStatus(int32_t* status);
  bool IsAlreadyDownInLocal(HOUNDKIT_HANDLE dog);
  bool DownStart();
  bool StartDown();
  static uint32_t DownProcess(void* context);
  void DownWait(HOUNDKIT_HANDLE dog);
  void CheckFailed();
  void Finish();
  bool SendFileDownStatus(int result, int errorCode, HOUNDKIT_HANDLE dog);
  const char* DevFile() const { return m_found.szFile; }

  const DeviceDownloadContext& m_context;
  CThreadBase m_thread;
  CDayDownload* const m_owner;
  FoundFileRecord m_found;
  int m_year, m_month, m_day;
  char m_szDevIDNO[32] = {};
  mutable std::mutex m_pathLock;  // the worker chooses the path, the day's worker reads it
  char m_szLocalFile[260] = {};   // under m_pathLock
  std::wstring m_wLocalFile;      // under m_pathLock
  SYSTEMTIME m_tmFileBegin{}, m_tmFileEnd{};
  SYSTEMTIME m_tmDownStart{}, m_tmDownStop{};
  std::atomic<int32_t> m_nErrorCode{0};
  bool m_bCheckNow = true;
  int64_t m_checkTick;
  std::atomic<bool> m_bRunning{false};
  bool m_bRetryWait = false;
  int64_t m_failedTick;
  int m_nFailedCount = 0;
  std::atomic<bool> m_bFinished{false};
  std::atomic<bool> m_bSuccess{false};
  std::atomic<bool> m_bFailed{false};
  std::atomic<int64_t> m_lastDataTick;
  std::atomic<bool> m_bTransferStarted{false};
  bool m_bDownStream = false;
  std::unique_ptr<CDownloadBase> m_writer;
};
