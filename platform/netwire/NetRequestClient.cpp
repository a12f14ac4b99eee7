/*
 * Performs one request and reply exchange over TCP or UDP. The host-based calls open a socket,
 * hand it to the matching exchange function and close it again, while the exchange functions work
 * on a socket the caller keeps. Outputs are cleared first, so a failure leaves a null payload and
 * length 0. On success the payload is a new[] array that the caller must release with delete[].
 */
#include "platform/netwire/NetRequestClient.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

const DWORD kConnectTimeoutMs = 10000;
const DWORD kExchangeTimeoutMs = 30000;
const DWORD kUdpSendWaitMs = 100;
const DWORD kUdpRecvWaitMs = 10000;

void ClearReply(BYTE* result, BYTE** replyPayload, DWORD* replyLen) {
  if (result) *result = 0;
  *replyPayload = nullptr;
  *replyLen = 0;
}

// The header first, then the payload, in one buffer for a datagram.
std::unique_ptr<BYTE[]> BuildMessage(const char* session, BYTE msgType, WORD subType, WORD extra,
                                     const BYTE* payload, DWORD payloadLen) {
  // The trailing () zeroes the buffer, which matters because InitRequestHeader does not write the
  // reserved bytes.
  std::unique_ptr<BYTE[]> msg(new BYTE[NET_MSG_HEADER_LEN + payloadLen]());
  InitRequestHeader(reinterpret_cast<NetMsgHeader*>(msg.get()), msgType, subType,
                    payloadLen + NET_MSG_HEADER_LEN, session, extra);
  if (payloadLen) memcpy(msg.get() + NET_MSG_HEADER_LEN, payload, payloadLen);
  return msg;
}

}  // namespace

// A return of 0 means only that a complete, matching reply arrived; the peer's own verdict is in
// result. The receive timeout applies to each chunk, not to the whole reply.
int NetSendAndRecv(SOCKET s, const char* session, BYTE msgType, WORD subType, const BYTE* payload,
                   DWORD payloadLen, WORD replySubType, BYTE* result, BYTE** replyPayload,
                   DWORD* replyLen, DWORD sendTimeoutMs, DWORD recvTimeoutMs) {
  ClearReply(result, replyPayload, replyLen);
  SetRecvBufferSize(s, NET_SOCK_BUFFER_SIZE);
  SetSendBufferSize(s, NET_SOCK_BUFFER_SIZE);
  // Subtracting on the constant side keeps the test from wrapping, as payloadLen + 48 could for a
  // huge value. It also keeps the length within int for the casts below.
  if (payloadLen > NET_MSG_MAX_LENGTH - NET_MSG_HEADER_LEN) return 1;

  NetMsgHeader head{};
  InitRequestHeader(&head, msgType, subType, payloadLen + NET_MSG_HEADER_LEN, session, 0);
  if (SendAll(s, &head, NET_MSG_HEADER_LEN, sendTimeoutMs) != NET_MSG_HEADER_LEN) return 1;
  if (payloadLen &&
      SendAll(s, payload, static_cast<int>(payloadLen), sendTimeoutMs) != static_cast<int>(payloadLen))
    return 1;

  // The reply header may arrive split over chunks; it is joined before it is checked.
  NetMsgHeader reply{};
  DWORD headHave = 0;
  std::unique_ptr<BYTE[]> data;
  DWORD dataLen = 0, dataHave = 0;
  BYTE chunk[NET_RECV_CHUNK];
  for (;;) {
    int n = RecvWithTimeout(s, chunk, sizeof(chunk), recvTimeoutMs);
    if (n <= 0) return 1;
    DWORD used = 0;
    if (headHave < NET_MSG_HEADER_LEN) {
      // Takes no more than the header still lacks; the rest of the chunk is already payload. If
      // the first chunk has 60 bytes and dwLength is 148, 48 go to the header, 12 to the payload,
      // and 88 are still awaited.
      used = std::min<DWORD>(n, NET_MSG_HEADER_LEN - headHave);
      memcpy(reinterpret_cast<BYTE*>(&reply) + headHave, chunk, used);
      headHave += used;
      if (headHave < NET_MSG_HEADER_LEN) continue;
      // A peer's length is checked against the cap before anything is allocated.
      if (!CheckReplyHeader(&reply, msgType, replySubType) || reply.dwLength < NET_MSG_HEADER_LEN ||
          reply.dwLength > NET_MSG_MAX_LENGTH)
        return 1;
      dataLen = reply.dwLength - NET_MSG_HEADER_LEN;
      data.reset(new BYTE[dataLen]);
    }
    // Bytes beyond the announced length are dropped, so the next exchange on this socket must not
    // start until this one has returned.
    DWORD take = std::min<DWORD>(n - used, dataLen - dataHave);
    memcpy(data.get() + dataHave, chunk + used, take);
    dataHave += take;
    // A reply without payload has dataLen 0 and ends here in the same pass that completed its
    // header.
    if (dataHave == dataLen) break;
  }
  if (result) *result = reply.cResult;
  *replyPayload = data.release();
  *replyLen = dataLen;
  return 0;
}

int SendTcpRequest(const char* session, BYTE msgType, WORD subType, const BYTE* payload,
                   DWORD payloadLen, WORD replySubType, BYTE* result, BYTE** replyPayload,
                   DWORD* replyLen, const char* host, WORD port) {
  ClearReply(result, replyPayload, replyLen);
  SOCKET s = INVALID_SOCKET;
  if (ConnectWithTimeout(&s, host, port, kConnectTimeoutMs) != 0) return 1;
  int ret = NetSendAndRecv(s, session, msgType, subType, payload, payloadLen, replySubType, result,
                           replyPayload, replyLen, kExchangeTimeoutMs, kExchangeTimeoutMs);
  CloseSocket(s);
  return ret;
}

int ConnectWithTimeout(SOCKET* s, const char* host, WORD port, DWORD timeoutMs) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ResolveHostIPv4(host, &addr.sin_addr);  // unresolved stays 0.0.0.0, which the connect refuses
  if (addr.sin_addr.s_addr == 0) {
    *s = INVALID_SOCKET;
    return 1;
  }
  return ConnectSockAddr(s, &addr, timeoutMs);
}

int ConnectSockAddr(SOCKET* s, const sockaddr_in* addr, DWORD timeoutMs) {
  *s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (*s == INVALID_SOCKET) return 1;
  SetReuseAddr(*s);
  // Must come before connect, which would otherwise block past timeoutMs. The socket stays
  // non-blocking for the caller.
  SetNonBlocking(*s);
  SetLinger(*s, true, 2);
  int rc = connect(*s, reinterpret_cast<const sockaddr*>(addr), sizeof(*addr));
  if (rc == 0) return 0;
  if (errno == EINPROGRESS && WaitSocket(*s, true, timeoutMs) > 0) {
    int err = 0;
    socklen_t len = sizeof(err);
    // A socket turns writable when the connection fails too, so only SO_ERROR tells whether it was
    // established.
    if (getsockopt(*s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) return 0;
  }
  close(*s);
  *s = INVALID_SOCKET;
  return 1;
}

int CloseSocket(SOCKET s) {
  if (s == INVALID_SOCKET) return 1;
  // Shutdown ends the connection even if another descriptor still refers to the same socket, which
  // close alone would not do.
  shutdown(s, SHUT_RDWR);
  close(s);
  return 0;
}

// Sends one datagram and waits for one, without a retry; a lost or non-matching datagram fails the
// call. The reply's cResult is not passed on.
int NetSendAndRecvUdp(SOCKET s, const char* session, BYTE msgType, WORD subType, WORD extra,
                      const BYTE* payload, DWORD payloadLen, WORD replySubType,
                      BYTE** replyPayload, DWORD* replyLen, const sockaddr_in* to) {
  ClearReply(nullptr, replyPayload, replyLen);
  if (payloadLen > NET_UDP_MAX_DATAGRAM - NET_MSG_HEADER_LEN) return 1;
  const int total = static_cast<int>(payloadLen) + NET_MSG_HEADER_LEN;
  auto msg = BuildMessage(session, msgType, subType, extra, payload, payloadLen);
  if (SendToWithTimeout(s, msg.get(), total, to, kUdpSendWaitMs) != total) return 1;

  BYTE buf[NET_UDP_MAX_DATAGRAM];
  int n = RecvFromWithTimeout(s, buf, sizeof(buf), nullptr, kUdpRecvWaitMs);
  if (n < NET_MSG_HEADER_LEN) return 1;
  NetMsgHeader reply;
  memcpy(&reply, buf, NET_MSG_HEADER_LEN);
  if (!CheckReplyHeader(&reply, msgType, replySubType) || reply.dwLength < NET_MSG_HEADER_LEN)
    return 1;
  // Both values are at least 48 here, so the subtraction cannot wrap. The smaller one counts: 60
  // bytes received with dwLength 100 give a 12-byte payload, so replyLen can be below what the
  // header announced.
  DWORD len = std::min<DWORD>(reply.dwLength, n) - NET_MSG_HEADER_LEN;
  *replyPayload = new BYTE[len];
  memcpy(*replyPayload, buf + NET_MSG_HEADER_LEN, len);
  *replyLen = len;
  return 0;
}

int SendUdpRequest(const char* session, BYTE msgType, WORD subType, WORD extra,
                   const BYTE* payload, DWORD payloadLen, WORD replySubType, BYTE** replyPayload,
                   DWORD* replyLen, const char* host, WORD port) {
  ClearReply(nullptr, replyPayload, replyLen);
  SOCKET s = INVALID_SOCKET;
  if (CreateUdpSocket(&s) != 0) return 1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  // Stays 1 when the host does not resolve, and the socket is closed on that path as well.
  int ret = 1;
  if (ResolveHostIPv4(host, &to.sin_addr) == 0)
    ret = NetSendAndRecvUdp(s, session, msgType, subType, extra, payload, payloadLen, replySubType,
                            replyPayload, replyLen, &to);
  close(s);
  return ret;
}
