// One request to the recorder network on a thread of its own: ask the media directory for
// the device's gateway, connect there, send, hand every reply to the caller's function
// until the end message or a broken link.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/recwire/RecWire.h"

class RecWireCall {
 public:
  // Called on the call's thread for each reply but the end; false ends the call.
  using ReplyFn = std::function<bool(const RecWireMsg&)>;
  // Called once on the call's thread at the end: 0 complete, else an error code. Both may
  // hold the owner of the call alive; they are dropped when the thread ends.
  using EndFn = std::function<void(int code)>;

  RecWireCall() = default;
  ~RecWireCall() { Stop(); }
  RecWireCall(const RecWireCall&) = delete;
  RecWireCall& operator=(const RecWireCall&) = delete;

  // ip and port name the media directory. False when a call was started already.
  bool Start(const std::string& ip, uint16_t port, WORD subType, std::string request, ReplyFn reply,
             EndFn end);
  // Breaks the link and waits for the thread, so that neither function runs after it
  // returns; from the call's own thread it only breaks the link.
  void Stop();

 private:
  void Run(std::string ip, uint16_t port, WORD subType, std::string request);
  int Exchange(const std::string& ip, uint16_t port, WORD subType, const std::string& request);
  int Locate(const std::string& ip, uint16_t port, const std::string& devIDNO, std::string* gatewayIp,
             uint16_t* gatewayPort);
  int Connect(const std::string& ip, uint16_t port);
  void Disconnect();

  std::mutex m_mutex;  // guards m_fd against the thread's close
  int m_fd = -1;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  ReplyFn m_reply;
  EndFn m_end;
};
