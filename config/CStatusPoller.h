// The status page's poller: every period it asks the local service for its download
// status (type 68, subtype 13) and posts the poll's result code to the page.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "foundation/CThreadBase.h"
#include "platform/netwire/DownRecInfo.h"
#include "platform/netwire/NetSockUtils.h"

class CStatusPoller {
 public:
  // Result codes posted after every poll.
  enum { kGood = 0, kNoConnection = 2, kExchangeFailed = 3, kServiceError = 4, kShortReply = 5 };
  static constexpr uint32_t kPeriodMs = 3000;

  using PortSource = std::function<WORD()>;
  using Poster = std::function<void(int code)>;

  CStatusPoller() = default;
  CStatusPoller(const CStatusPoller&) = delete;
  CStatusPoller& operator=(const CStatusPoller&) = delete;
  ~CStatusPoller() { Stop(); }

  // The client port is asked for anew before each poll; post must not wait for the page.
  bool Start(PortSource port, Poster post, uint32_t periodMs = kPeriodMs);
  // Ends a pending exchange at once and waits for the thread.
  void Stop();
  // One poll (the thread's turn): the result code.
  int ReadOnce(WORD port);

  // The records of the last good reply and the device total, under Lock.
  std::mutex& Lock() { return m_lock; }
  std::map<std::string, DownRecInfo>& Records() { return m_records; }
  int32_t DeviceTotal() const { return m_deviceTotal; }

 private:
  static uint32_t ThreadProc(void* self);
  void ReadProcess();
  void CloseSocket();  // under m_lock, once

  CThreadBase m_thread;
  PortSource m_port;
  Poster m_post;
  uint32_t m_periodMs = kPeriodMs;
  std::mutex m_lock;  // records, device total and socket
  std::map<std::string, DownRecInfo> m_records;
  int32_t m_deviceTotal = 0;
  SOCKET m_socket = INVALID_SOCKET;
  bool m_stopping = false;
};
