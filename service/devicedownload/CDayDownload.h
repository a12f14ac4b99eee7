// What one device recorded on one day within one or two second windows: the worker
// searches every file attribute of the download type, then runs up to the per-device
// file limit of record downloads at a time until every found file is done or one fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "foundation/CMutexLock.h"
#include "foundation/CThreadBase.h"
#include "service/devicedownload/CRecordDownload.h"
#include "service/devicedownload/CRecordSearch.h"
#include "service/devicedownload/DownSvrRecords.h"

class CDeviceDownload;

class CDayDownload {
 public:
  static constexpr int64_t kSearchRetryMs = 60000;

  struct Segment {
    int32_t year, month, day, beginSecond, endSecond;
  };

  explicit CDayDownload(const DeviceDownloadContext& context);
  ~CDayDownload();
  CDayDownload(const CDayDownload&) = delete;
  CDayDownload& operator=(const CDayDownload&) = delete;

  void SetOwner(CDeviceDownload* owner) { m_owner = owner; }
  CDeviceDownload* GetOwner() const { return m_owner; }
  // The owning device's status record; zeros without an owner.
  DownDevStatus GetDeviceStatus() const;

  void Reset();
  // windows: {begin 1, begin 2, end 1, end 2, shift minutes, shift seconds}.
  bool StartWork(const char* idno, int year, int month, int day, const int32_t windows[6],
                 int downType, uint32_t alarmInfo);
  bool StopWork();
  bool IsDone() const { return m_bDone; }
  bool IsFailed() const { return m_bFailed; }
  void RequestStop() { m_nStopRequest = 1; }
  int GetStopRequest() const { return m_nStopRequest; }
  void CollectStatus(std::vector<DownRecInfo>& list);
  void ConvertSecondWindow(int year, int month, int day);
  const std::vector<Segment>& GetSegments() const { return m_segments; }
  const std::vector<int32_t>& GetFileAttrs() const { return m_fileAttrs; }
  // Searches started so far, as {attribute, begin, end}; for the tests of the order.
  int GetSearchCount() const { return m_nSearchCount; }
  size_t GetRunningCount();
  int GetMaxRunning() const { return m_nMaxRunning; }

 private:
  static uint32_t WorkProcess(void* context);
  void SearchStep(HOUNDKIT_HANDLE dog);
  void SearchStart(HOUNDKIT_HANDLE dog);
  void SearchPoll(HOUNDKIT_HANDLE dog);
  void SearchCheckFailed();
  void SearchFinished(HOUNDKIT_HANDLE dog);
  void RunRecDown(HOUNDKIT_HANDLE dog);
  void DownAlloc();
  void StopAllDown();
  void RefreshStatus(CRecordDownload* down, DownRecInfo* info);

  const DeviceDownloadContext& m_context;
  std::vector<Segment> m_segments;
  CThreadBase m_thread;
  CRecordSearch m_search;
  int32_t m_windows[6] = {};
  uint32_t m_alarmInfo = 0;
  std::vector<int32_t> m_fileAttrs;
  std::vector<int32_t> m_alarmModes;
  size_t m_attrIndex = 0;
  char m_szDevIDNO[40] = {};
  int m_year = 0, m_month = 0, m_day = 0;
  int m_windowIndex = 0;
  bool m_bSearching = false;
  bool m_bSearchFinished = false;
  bool m_bSearchRetryWait = false;
  int64_t m_searchFailedTick = 0;
  std::vector<FoundFileRecord> m_found;
  CMutexLock m_runningLock;
  std::list<std::unique_ptr<CRecordDownload>> m_running;  // under m_runningLock
  CMutexLock m_statusLock;
  std::map<CRecordDownload*, DownRecInfo> m_status;  // under m_statusLock
  std::atomic<bool> m_bFailed{false};
  std::atomic<bool> m_bDone{false};
  int m_nSearchFailed = 0;
  CDeviceDownload* m_owner = nullptr;
  std::atomic<int> m_nStopRequest{0};
  std::atomic<int> m_nSearchCount{0};
  std::atomic<int> m_nMaxRunning{0};
};
