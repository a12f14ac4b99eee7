/*
 * Offers the library as plain functions over one process-wide state: a counted engine and a map
 * from server object to listener. Calls about a server go through the map under mu, while calls
 * about a connection look its handle up in the registry and return 1 when it is not found. Servers
 * can start between the first PORTGATE_Initialize and the matching last PORTGATE_UnInitialize. The
 * mutex is released before a listener is stopped or a server is called, because a callback may
 * enter these functions again.
 */
#include "platform/portgate/portgate.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/netwire/NetMsgHeader.h"
#include "platform/portgate/PortgateConnRegistry.h"
#include "platform/portgate/PortgateConnection.h"
#include "platform/portgate/PortgateEngine.h"
#include "platform/portgate/PortgateLimits.h"
#include "platform/portgate/PortgateListener.h"
#include "platform/portgate/PortgateLog.h"

namespace {

// The library's process-wide state: the engine and the servers bound to ports.
struct PortgateState {
  // The registry is made first so that it outlives the engine at exit.
  PortgateState() { PortgateConnRegistry::Get(); }
  // A process that exits with servers still listening ends here: their pending accepts would
  // keep the threads busy for ever, so the loop is halted; then the connections held by
  // handle go before the engine that their sockets belong to.
  ~PortgateState() {
    // Without an engine there are no servers either: starting one needs it, and the last
    // PORTGATE_UnInitialize takes both.
    if (!engine) return;
    engine->Halt();
    // Listeners and connections hold each other, so clearing the map alone would not free them.
    for (auto& entry : servers) entry.second->ForgetConnections();
    servers.clear();
    PortgateConnRegistry::Get().Clear();
    engine.reset();
  }
  std::mutex mu;
  int initCount = 0;
  std::unique_ptr<PortgateEngine> engine;
  std::map<IPortgateServer*, std::shared_ptr<PortgateListener>> servers;
};

PortgateState& State() {
  // Built on first use, which C++ guarantees to happen once even with several threads calling.
  static PortgateState state;
  return state;
}

std::shared_ptr<PortgateConnection> FindConn(PORTGATE_CONN conn) {
  return PortgateConnRegistry::Get().Find(conn);
}

// Writes the low n bytes of v, lowest first: v = 64 with n = 4 gives 40 00 00 00 in hex.
void PutLE(BYTE* p, DWORD v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

}  // namespace

int PORTGATE_Initialize() {
  PortgateState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  // Further calls just raise the count, and each needs its own PORTGATE_UnInitialize.
  if (s.initCount++ == 0) s.engine = std::make_unique<PortgateEngine>(PORTGATE_THREADS);
  return 0;
}

int PORTGATE_UnInitialize() {
  PortgateState& s = State();
  std::map<IPortgateServer*, std::shared_ptr<PortgateListener>> servers;
  std::unique_ptr<PortgateEngine> engine;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.initCount == 0) return 1;
    if (--s.initCount > 0) return 0;
    // Both are moved out under the lock and ended after it: Stop waits for running callbacks,
    // which would block for ever if they needed the mutex held here.
    servers.swap(s.servers);
    engine = std::move(s.engine);
  }
  for (auto& entry : servers) entry.second->Stop();
  servers.clear();
  // Comes after the stops, since a pending accept is work that would keep the threads from ending.
  engine->Drain();
  // Connections still held by handle go before the engine that their sockets belong to.
  PortgateConnRegistry::Get().Clear();
  engine.reset();
  return 0;
}

PortgateServLimits PORTGATE_DefaultServLimits() {
  return PortgateServLimits{PORTGATE_DEFAULT_MAX_BUFFERED_BYTES, PORTGATE_DEFAULT_MAX_CONNECTIONS,
                            PORTGATE_DEFAULT_MAX_CONNECTIONS_PER_ADDR, PORTGATE_DEFAULT_HEADER_TIMEOUT_MS};
}

void PORTGATE_SetLogFunc(PORTGATE_LOGFUNC func) { PortgateSetLogFunc(func); }

int PORTGATE_StartServ(WORD port, IPortgateServer* server, int /*reserved*/) {
  return PORTGATE_StartServEx(port, server, nullptr);
}

int PORTGATE_StartServEx(WORD port, IPortgateServer* server, const PortgateServLimits* limits) {
  PortgateState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  // 1 means no server object, no engine, or a server that already has a port; 2 below means the
  // port could not be opened.
  if (!server || !s.engine || s.servers.count(server)) return 1;
  PortgateServLimits bounds = limits ? *limits : PORTGATE_DefaultServLimits();
  // One largest frame always fits, or such a frame could never be read.
  bounds.nMaxBufferedBytes = std::max<uint64_t>(bounds.nMaxBufferedBytes, PORTGATE_MAX_BUFFERED);
  auto listener = std::make_shared<PortgateListener>(*s.engine, server, bounds);
  if (listener->Listen(port) != 0) return 2;
  // Entered before accepting starts, so a callback of the first connection finds its server in the
  // map.
  s.servers[server] = listener;
  listener->StartAccepting();
  return 0;
}

int PORTGATE_StopServ(IPortgateServer* server) {
  PortgateState& s = State();
  std::shared_ptr<PortgateListener> listener;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.servers.find(server);
    if (it == s.servers.end()) return 1;
    // A callback cannot wait for itself to end.
    if (PortgateCallScope::Current() == server) return 2;
    listener = it->second;
    // Removed before the wait, so a second stop of the same server returns 1 at once, even while
    // the first is still waiting.
    s.servers.erase(it);
  }
  listener->Stop();
  return 0;
}

int PORTGATE_ManageDown(IPortgateServer* server, intptr_t param1, intptr_t param2) {
  std::shared_ptr<PortgateListener> listener;
  {
    PortgateState& s = State();
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.servers.find(server);
    if (it == s.servers.end()) return 1;
    listener = it->second;
  }
  // The listener may have begun to stop since the lookup; once entered, Stop waits until
  // LeaveCall.
  if (!listener->EnterCall()) return 1;
  {
    // The mark makes PORTGATE_StopServ return 2 from inside this callback, where Stop would wait
    // for the very call it runs in.
    PortgateCallScope scope(server);
    server->HandleManageDown(param1, param2);
  }
  listener->LeaveCall();
  return 0;
}

// The real port, also for a server started with port 0; 0 when the server is not in the map.
WORD PORTGATE_GetServPort(IPortgateServer* server) {
  PortgateState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.servers.find(server);
  return it == s.servers.end() ? 0 : it->second->port();
}

// Builds the reply header from the request's, so it must be called while the message's pointers
// are valid, that is during the callback.
int PORTGATE_SendResponse(const PortgateMessage* msg, WORD subType, BYTE result,
                          const void* payload, DWORD payloadLen) {
  if (!msg || !msg->pHead || (payloadLen && !payload)) return 1;
  auto conn = FindConn(msg->hConn);
  if (!conn) return 1;
  const BYTE* req = reinterpret_cast<const BYTE*>(msg->pHead);
  // Filled with zeros, so header bytes not set below go out as 0.
  std::vector<BYTE> out(NET_MSG_HEADER_LEN + payloadLen, 0);
  out[0] = req[0];        // mark
  out[1] = req[1];        // version
  out[2] = req[2];        // the caller's extra value, echoed
  out[3] = req[3];
  out[4] = result;
  out[5] = req[5];        // message type
  PutLE(&out[6], subType, 2);
  // The length counts header and payload together, as in a request.
  PutLE(&out[8], NET_MSG_HEADER_LEN + payloadLen, 4);
  if (payloadLen) memcpy(&out[NET_MSG_HEADER_LEN], payload, payloadLen);
  return conn->Send(out.data(), out.size());
}

int PORTGATE_SendData(const void* data, DWORD len, PORTGATE_CONN conn) {
  if (!data && len) return 1;
  auto c = FindConn(conn);
  return c ? c->Send(data, len) : 1;
}

int PORTGATE_SendFile(PORTGATE_CONN conn, int fd, uint64_t offset, uint64_t length,
                      DWORD stallSeconds, PORTGATE_SENDFILE_DONE done, void* ctx) {
  auto c = FindConn(conn);
  if (!c) {
    // With no connection to take it, the descriptor is closed here, and done is not called.
    if (fd >= 0) close(fd);
    return 1;
  }
  return c->SendFile(fd, offset, length, stallSeconds, done, ctx);
}

// Sends one datagram from a socket made for this call. The buffer is freed whether or not the send
// works, so the caller must not use it afterwards; only a null descriptor or a null pBuf returns
// before that.
int PORTGATE_SendIOBuffer(NETIO_BUFFER* desc, int /*flags*/, const sockaddr_in* to) {
  if (!desc || !desc->pBuf) return 1;
  int ret = 1;
  // A length beyond the buffer's size is not sent, but the buffer is still freed.
  if (to && desc->wLen <= desc->wSize) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s >= 0) {
      ssize_t n = sendto(s, desc->pBuf, desc->wLen, MSG_NOSIGNAL,
                         reinterpret_cast<const sockaddr*>(to), sizeof(*to));
      ret = n == desc->wLen ? 0 : 1;
      close(s);
    }
  }
  BUFYARD_FreeNetIOBuffer(desc);
  return ret;
}

int PORTGATE_RelateConnProc(PORTGATE_CONN conn, CNetProcBase* proc) {
  auto c = FindConn(conn);
  return c ? c->RelateProc(proc) : 1;
}

int PORTGATE_SetRecvTimeout(PORTGATE_CONN conn, DWORD seconds) {
  auto c = FindConn(conn);
  if (!c) return 1;
  c->SetRecvTimeout(seconds);
  return 0;
}

int PORTGATE_GetSendIOCount(PORTGATE_CONN conn, DWORD* count) {
  // Cleared before the lookup, so a caller that ignores the result reads 0 for an unknown handle.
  if (count) *count = 0;
  auto c = FindConn(conn);
  if (!c || !count) return 1;
  *count = c->SendCount();
  return 0;
}

int PORTGATE_CheckSockConn(PORTGATE_CONN conn, DWORD* broken) {
  auto c = FindConn(conn);
  // An unknown handle counts as broken too. The return value tells them apart: 0 with broken 1 is
  // a known connection that has closed, 1 is a handle not found.
  if (broken) *broken = !c || c->IsClosed() ? 1 : 0;
  return c ? 0 : 1;
}

int PORTGATE_AddRefConn(PORTGATE_CONN conn) { return PortgateConnRegistry::Get().AddRef(conn); }

int PORTGATE_ReleaseConn(PORTGATE_CONN conn) { return PortgateConnRegistry::Get().Release(conn); }
