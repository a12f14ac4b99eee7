// Records that portgate hands to the objects it serves.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "platform/win/WinTypes.h"

// The message header of the binary protocol (platform/netwire/NetMsgHeader.h).
struct NetMsgHeader;

// A connection handle stays valid to pass after the peer is gone: calls then fail.
typedef uint64_t PORTGATE_CONN;
#define PORTGATE_INVALID_CONN ((PORTGATE_CONN)0)

// Message type of every HTTP request record: above the 255 of the binary types.
#define PORTGATE_HTTP_MSG_TYPE 0x100
// What a receiver writes into nMsgType once it has taken or answered a request.
#define PORTGATE_MSG_TAKEN (-2)
#define PORTGATE_REQ_SERVE 1

// One binary message; the pointers are valid during the callback only.
struct PortgateMessage {
  const NetMsgHeader* pHead;
  const BYTE* pData;
  DWORD nDataLen;
  PORTGATE_CONN hConn;
};

// One HTTP request: the header block and its body as one zero-terminated text.
struct PortgateRequest {
  int32_t nReqType;    // PORTGATE_REQ_SERVE
  int32_t nMsgType;    // PORTGATE_HTTP_MSG_TYPE; PORTGATE_MSG_TAKEN once taken
  const char* pszReq;  // valid during the callback only
  PORTGATE_CONN hConn;
  sockaddr_in addrPeer;  // bytes 4 to 7: the peer's IPv4 address
};
// The end of a file send: result 0 when every byte was written; else the connection has
// ended or the file gave fewer bytes than promised (then the connection is closed, since
// the peer's framing cannot be kept).
typedef void (*PORTGATE_SENDFILE_DONE)(void* ctx, int result);

static_assert(sizeof(sockaddr_in) == 16, "peer address is 16 bytes");

// Bounds of one served port. Over a connection bound a new connection is refused; over the
// buffered bytes, connections stop being read until others let go of some.
struct PortgateServLimits {
  uint64_t nMaxBufferedBytes;       // bytes held for unfinished frames, all connections
                                    // (at least one largest frame)
  uint32_t nMaxConnections;         // connections open at once
  uint32_t nMaxConnectionsPerAddr;  // connections open at once from one peer address
  uint32_t nHeaderTimeoutMs;        // an HTTP request header must be whole within this; 0 never
};

// Where the library's few log lines go (level 2: a bound was reached).
typedef void (*PORTGATE_LOGFUNC)(int level, const char* text);
