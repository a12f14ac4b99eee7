// The per-connection object that PORTGATE_RelateConnProc binds to a connection: the
// connection's later HTTP requests and its end go to it instead of the server object.
#pragma once

#include <atomic>

#include "platform/win/WinTypes.h"

class CNetProcBase {
 public:
  CNetProcBase() = default;
  CNetProcBase(const CNetProcBase&) = delete;
  CNetProcBase& operator=(const CNetProcBase&) = delete;
  virtual ~CNetProcBase() = default;

  // A request text (header block and body), zero-terminated, valid during the call.
  virtual void OnRecv(const char* request) = 0;
  virtual void OnReserved() = 0;
  // The connection has ended; the processor is no longer related afterwards.
  virtual void OnClose() {}

  LONG AddRef() { return ++m_nRefCount; }
  LONG Release() { return --m_nRefCount; }

 protected:
  std::atomic<LONG> m_nRefCount{0};
};
