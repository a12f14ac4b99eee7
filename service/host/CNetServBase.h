// The server object of the client port: one handler per binary message type, HTTP handed
// to the HTTP interface. portgate calls it on its own threads.
#pragma once

#include <cstdint>
#include <string>

#include "platform/portgate/IPortgateServer.h"
#include "platform/portgate/PortgateTypes.h"

// The handler of one message type.
class CNetMsgProcBase {
 public:
  CNetMsgProcBase() = default;
  CNetMsgProcBase(const CNetMsgProcBase&) = delete;
  CNetMsgProcBase& operator=(const CNetMsgProcBase&) = delete;
  virtual ~CNetMsgProcBase() = default;
  virtual void OnMessage(PortgateMessage* msg) = 0;
  virtual int OnHttp(PortgateRequest*) { return 0; }
};

class CNetServBase : public IPortgateServer {
 public:
  static constexpr int kHandlerCount = 255;  // types 0..254; 255 never has one

  CNetServBase() = default;
  CNetServBase(const CNetServBase&) = delete;
  CNetServBase& operator=(const CNetServBase&) = delete;
  ~CNetServBase() override;

  // False when already started or the port cannot be served. Null limits: portgate's defaults.
  bool StartWork(uint16_t port, const PortgateServLimits* limits = nullptr);
  // False when not started.
  bool StopWork();
  bool IsStarted() const { return m_bStarted; }

  void DoCustomCommand(PortgateMessage* msg) override;
  int DoHttpCommand(PortgateRequest* req, intptr_t param1, intptr_t param2) override;

 protected:
  virtual void RegisterHandlers() {}
  virtual bool IsValid() { return true; }
  virtual void OnStarted() {}
  virtual void OnStopped() {}
  virtual int HandleHttp(PortgateRequest*, intptr_t, intptr_t) { return 0; }
  // A slot of the server interface that nothing fills.
  virtual void HandleReserved() {}
  void HandleManageDown(intptr_t, intptr_t) override {}

  // Takes ownership; replaces (and deletes) a handler already there.
  void SetHandler(int msgType, CNetMsgProcBase* handler);
  void ClearHandlers();

 private:
  int m_bStarted = 0;
  CNetMsgProcBase* m_handlers[kHandlerCount] = {};
};

// The session text of a message's header (at most 32 characters).
std::string GetMsgSession(const PortgateMessage* msg);

// The header's session (at most 32 characters) as it may be logged: the first 4 and "***".
std::string MaskSession(const char* session, size_t maxLen);
