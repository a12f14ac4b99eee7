// The manager of the server-directed device download: one process-wide object, created on
// first use. Its thread feeds its watchdog every second; it holds one CDeviceDownload per
// device the platform server gave it, and offers the two counters of the login link's
// status report and a stop of one device on the login server's request.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CMutexLock.h"
#include "foundation/CThreadBase.h"
#include "service/devicedownload/CDeviceDownload.h"

class CMgrDownload {
 public:
  CMgrDownload() = default;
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
  // Devices handled at the last manage pass, files being downloaded.
  void GetDownloadCounts(int32_t* devices, int32_t* files) const;
  int32_t GetDeviceCount() const { return m_nDeviceCount; }
  // Takes a device the platform server gave this server and starts its download; false
  // when it is held already.
  bool TakeDevice(const std::string& devIdno);
  bool IsRunning() const { return m_thread.IsRunning(); }
  bool IsDeviceHeld(const std::string& devIdno);
  size_t GetStoppedCount();

 private:
  static uint32_t ManageProcess(void* context);
  void StopAllDevice();

  CThreadBase m_thread;
  CMutexLock m_mapLock;
  std::map<std::string, std::unique_ptr<CDeviceDownload>> m_devices;  // under m_mapLock
  std::atomic<int32_t> m_nDeviceCount{0};  // read by other threads without the lock
  std::atomic<int32_t> m_nFileCount{0};
  CMutexLock m_stoppedLock;
  std::vector<std::unique_ptr<CDeviceDownload>> m_stopped;  // under m_stoppedLock
};

CMgrDownload* MGRDownloadIns();
void DELMGRDownload();
