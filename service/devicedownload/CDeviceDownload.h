// The download of one device that the platform server gave this server. So far the shell
// the manager holds: started, stopped, and asked to end its day download.
#pragma once

#include <atomic>
#include <string>

class CDeviceDownload {
 public:
  explicit CDeviceDownload(std::string idno) : m_strIDNO(std::move(idno)) {}
  CDeviceDownload(const CDeviceDownload&) = delete;
  CDeviceDownload& operator=(const CDeviceDownload&) = delete;

  const std::string& GetIDNO() const { return m_strIDNO; }
  bool StartWork();
  bool StopWork();
  void RequestDayStop() { m_bDayStopRequested = true; }
  bool IsWorking() const { return m_bWorking; }
  bool IsDayStopRequested() const { return m_bDayStopRequested; }

 private:
  const std::string m_strIDNO;
  std::atomic<bool> m_bWorking{false};
  std::atomic<bool> m_bDayStopRequested{false};
};
