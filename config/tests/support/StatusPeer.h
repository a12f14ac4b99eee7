// A loopback stand-in for the service's status answer: accepts connections, reads one
// request header and answers with the configured reply (or drops the connection).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/netwire/DownRecInfo.h"

class StatusPeer {
 public:
  StatusPeer();
  ~StatusPeer();
  uint16_t Port() const { return m_port; }
  void SetReply(uint8_t result, std::vector<uint8_t> payload);
  // Closes each connection right after reading the request.
  void SetDrop(bool drop) { m_drop = drop; }
  // Keeps each connection open without an answer until the peer is destroyed.
  void SetSilent(bool silent) { m_silent = silent; }
  int Requests() const { return m_requests; }
  // The subtype of the last request.
  int LastSubType() const { return m_lastSubType; }

  static std::vector<uint8_t> Payload(int32_t devices, const std::vector<DownRecInfo>& records,
                                      int32_t count = -1);

 private:
  void Loop();
  int m_listen = -1;
  uint16_t m_port = 0;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_drop{false};
  std::atomic<bool> m_silent{false};
  std::atomic<int> m_requests{0};
  std::atomic<int> m_lastSubType{0};
  std::mutex m_lock;
  uint8_t m_result = 0;
  std::vector<uint8_t> m_payload;
};

DownRecInfo MakeRecord(const char* idno, const char* file, uint32_t length, uint32_t done,
                       uint32_t speed, const char* vehicle = "Bus 7", const char* ip = "10.0.0.5");
