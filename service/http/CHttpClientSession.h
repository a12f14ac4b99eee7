// One client connection of the HTTP interface. Bound to a portgate connection, it turns each
// later request of that connection into a handler task and keeps its handlers in flight and
// its last activity, so that the service's sweep can close it and give it back to its pool.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "foundation/CMutexLock.h"
#include "platform/portgate/CNetProcBase.h"
#include "platform/portgate/PortgateTypes.h"
#include "service/http/CHttpRequest.h"

class CHttpReqHandler;
class CHttpService;
class CHttpResponse;

class CHttpClientSession : public CNetProcBase {
 public:
  CHttpClientSession();
  ~CHttpClientSession() override;

  // Ends any earlier binding, then binds; false (and unbound) when portgate refuses.
  bool Attach(PORTGATE_CONN conn, const sockaddr_in& peer);
  void Close();

  void OnRecv(const char* request) override;
  void OnReserved() override {}
  void OnClose() override { Close(); }

  // Requests run one at a time in arrival order: one that arrives while another is being
  // answered waits here (true) until the earlier reply has been handed on whole.
  bool HandleRequest(const std::string& request);
  bool HandleRequest(CHttpRequest request);
  CHttpReqHandler* AddHandler(const std::string& request);
  // Takes the request only when it registers a handler.
  CHttpReqHandler* AddHandler(CHttpRequest&& request);
  // A handler has answered: the next waiting request starts, then the handler goes back.
  void OnHandlerDone(CHttpReqHandler* handler);
  bool ReleaseHandler(CHttpReqHandler* handler);
  bool ReleaseAllHandlers();
  int GetReqCount(int reqType);

  bool SendData(const void* data, uint32_t len);
  bool SendResponse(CHttpResponse& response);
  // Queues a part of an open file after the sends before it; the descriptor is handed on in
  // every case. True when accepted: done follows once, never inside this call.
  bool SendFile(int fd, uint64_t offset, uint64_t length, PORTGATE_SENDFILE_DONE done,
                void* ctx);
  bool IsDisconnected();
  bool CheckIdleTimeout(uint32_t seconds);
  bool CheckIdleTimeout(uint32_t seconds, int64_t now);
  bool GetSendIOCount(uint32_t& count);
  void WaitSendDone();

  void InitSessionId(const std::string& cookie);
  void UpdateActiveTime();
  int64_t GetLastActiveTime();

  // Most bytes and requests waiting behind the one being answered; more ends the connection.
  static constexpr size_t kMaxQueuedBytes = 4u << 20;
  static constexpr size_t kMaxQueuedRequests = 256;

  const std::string& GetSessionId() const { return m_strSessionId; }
  int64_t GetExpiry() const { return m_nExpiry; }
  void SetExpiry(int64_t expiry) { m_nExpiry = expiry; }
  bool IsClosed() const { return m_bClosed.load(); }
  LONG GetRefCount() const { return m_nRefCount.load(); }
  PORTGATE_CONN GetConnection();
  // The service whose task pool runs this session's handlers; set before Attach.
  void SetService(CHttpService* service) { m_pService = service; }
  CHttpService* GetService() const { return m_pService; }
  // The peer's IPv4 address in network order (bytes 4 to 7 of its socket address).
  uint32_t GetPeerIPv4();

 private:
  // Starts one request; true when a handler task was posted (its end goes on with the queue).
  bool StartRequest(CHttpRequest&& request);
  // Starts the request and then the waiting ones, until one is posted or none is left.
  bool RunRequests(CHttpRequest request);
  // The next waiting request; false (and no longer busy) when none is left.
  bool TakeQueued(CHttpRequest& request);
  void DropQueued();

  CHttpService* m_pService = nullptr;
  std::mutex m_connLock;  // connection and peer; never held across a portgate call
  PORTGATE_CONN m_hConn = PORTGATE_INVALID_CONN;
  sockaddr_in m_addrPeer{};
  std::string m_strCookie;
  std::string m_strSessionId;
  int64_t m_nExpiry = 0;
  std::atomic<bool> m_bClosed{false};
  CMutexLock m_activeLock;
  int64_t m_nLastActive = 0;
  CMutexLock m_handlerLock;
  std::map<CHttpReqHandler*, CHttpReqHandler*> m_handlers;
  std::mutex m_queueLock;  // never held across another call
  bool m_bBusy = false;    // a request is being answered
  std::deque<CHttpRequest> m_queued;
  size_t m_nQueuedBytes = 0;
};

// The process-wide pools of sessions and of the request handlers, one per request type.
CHttpClientSession* GetHttpClientSession();
void PutHttpClientSession(CHttpClientSession* session);
CHttpReqHandler* GetHttpReqHandler(int reqType);
void PutHttpReqHandler(CHttpReqHandler* handler);
// Build the pools now, so that they take their place among the process-wide objects.
void CreateHttpSessionPool();
void CreateHttpReqHandlerPools();

// A braced GUID text "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" into out (at least 39 bytes).
bool MakeBracedGuidString(char* out);
