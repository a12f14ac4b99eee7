// The manager of the server-directed device download: one process-wide object, created on
// first use. It asks the platform server for devices, holds one CDeviceDownload per device
// it was given, stops devices that finished or fell silent, reports device lists through
// short-lived sender threads, and offers the two counters of the login link's status
// report and a stop of one device on the login server's request. In the service only its
// thread (a watchdog loop), its start and stop, its device stop and its counters run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/CMutexLock.h"
#include "foundation/CThreadBase.h"
#include "service/devicedownload/CDeviceDownload.h"
#include "service/devicedownload/DeviceDownloadContext.h"
#include "service/devicedownload/DeviceDownloadStateTable.h"

class CMgrDownload {
 public:
  static constexpr int64_t kDeviceRequestMs = 90000;
  static constexpr int64_t kDeviceAttemptMs = 10000;
  static constexpr int64_t kManageMs = 15000;
  static constexpr int64_t kSendMs = 120000;
  static constexpr int64_t kSendAttemptMs = 10000;
  static constexpr uint32_t kSilenceDefaultMs = 120000;

  // The context's settings and links; the service's defaults when none is given.
  explicit CMgrDownload(const DeviceDownloadContext& context = DefaultDeviceDownloadContext());
  virtual ~CMgrDownload();
  CMgrDownload(const CMgrDownload&) = delete;
  CMgrDownload& operator=(const CMgrDownload&) = delete;

  // 1 when the thread was started, 0 when it already runs.
  int StartWork();
  // 1 when the running thread was stopped (waiting without limit) and its devices with it;
  // 0 when no thread runs.
  int StopWork();
  // Stops the device's download and moves it to the stopped list; unknown devices: nothing.
  void StopDeviceDownload(const char* devIdno);
  void GetDownloadCounts(int32_t* devices, int32_t* files) const;
  int32_t GetDeviceCount() const { return m_nDeviceCount; }

  // Offered, called by no part of the service.
  void GetDeviceDownload();
  bool GetDeviceFromServer();
  void ManageDownload(HOUNDKIT_HANDLE dog);
  void SendDownloadingDevices();
  void GetDownloadStatus(int32_t* devices, std::vector<DownRecInfo>& list);
  void StopAllDevice();

  // Takes a device the platform server gave this server and starts its download; false
  // when it is held already or its IDNO is empty.
  bool TakeDevice(const DownDevInfo& info);
  bool TakeDevice(const std::string& devIdno);
  bool IsRunning() const { return m_thread.IsRunning(); }
  bool IsDeviceHeld(const std::string& devIdno);
  size_t GetHeldCount();
  size_t GetStoppedCount();
  bool IsSendNow() const { return m_bSendNow; }
  int GetLiveSenders();

  const DeviceDownloadContext& GetContext() const { return m_context; }
  // The sender threads' side.
  void SetSendNow(bool on) { m_bSendNow = on; }
  void SenderBorn();
  void SenderGone();

 private:
  static uint32_t ManageProcess(void* context);
  // Stops and frees the devices of the list, outside the map lock.
  static void StopDevices(std::vector<std::unique_ptr<CDeviceDownload>>& devices);
  bool StartSender(const std::vector<std::string>& finished, const std::vector<std::string>& stopped,
                   const std::vector<std::string>& downloading);

  DeviceDownloadContext m_context;
  CThreadBase m_thread;
  CMutexLock m_mapLock;
  std::map<std::string, std::unique_ptr<CDeviceDownload>> m_devices;  // under m_mapLock
  std::atomic<int32_t> m_nDeviceCount{0};  // read by other threads without the lock
  std::atomic<int32_t> m_nFileCount{0};
  int64_t m_deviceSuccessTick;
  int64_t m_deviceAttemptTick;
  bool m_bRequestNow = true;
  int64_t m_manageTick;
  int64_t m_sendTick;
  int64_t m_sendAttemptTick;
  std::atomic<bool> m_bSendNow{false};
  CMutexLock m_stoppedLock;
  std::vector<std::unique_ptr<CDeviceDownload>> m_stopped;  // under m_stoppedLock
  const DeviceDownloadStateTable::IntervalMap m_intervals;
  std::mutex m_senderLock;
  std::condition_variable m_senderGone;
  int m_nSenders = 0;  // under m_senderLock
};

CMgrDownload* MGRDownloadIns();
void DELMGRDownload();
