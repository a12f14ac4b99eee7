// The message types (the header's cMsgType) and subtypes (wSubType) of the binary protocol:
// one table for the service, NoltFetchCfg and the platform layers that speak it. A reply
// subtype is listed beside its request; "no reply" types have none.
#pragma once

#include "platform/win/WinTypes.h"

// Media download requests of platform clients, to the service's client port.
#define NET_MSG_TYPE_CLIENT_MEDIA 0x03
enum : WORD {
  NET_SUB_MEDIA_DOWN = 5,
  NET_SUB_MEDIA_DOWN_ACK = 6,
};

// The login protocol between signon and the login server (platform/signon/SignonProtocol.h).
#define SIGNON_MSG_TYPE 0x40
enum : WORD {
  SIGNON_SUB_LOGIN = 1,           // client: SignonLoginReq
  SIGNON_SUB_LOGIN_ACK = 2,       // server: result in the header; SignonLoginAck when 0
  SIGNON_SUB_KEEPALIVE = 3,       // client, no payload
  SIGNON_SUB_KEEPALIVE_ACK = 4,   // server, no payload
  SIGNON_SUB_CONFIG = 10,         // server: u32 configuration word
  SIGNON_SUB_DEVICE_NOTIFY = 11,  // server: SignonDeviceNotify
  SIGNON_SUB_SERVER_NOTIFY = 12,  // server: u32 code
  SIGNON_SUB_SESSION_RESET = 13,  // server: char[40] new session
};

// The service's status report to the login server: two i32 counters, no reply.
#define NET_MSG_TYPE_SVR_STATUS 0x41
enum : WORD {
  NET_SUB_SVR_STATUS = 0x23,
};

// The download server's own messages (68).
#define NET_MSG_TYPE_DOWN_SVR 0x44
enum : WORD {
  NET_SUB_SERVER_INFO = 1,       // service to login server: this server's IDNO
  NET_SUB_SERVER_INFO_ACK = 2,
  NET_SUB_DOWN_STATUS = 13,      // NoltFetchCfg to service: empty
  NET_SUB_DOWN_STATUS_ACK = 14,  // counts, then DownRecInfo records
  // The server-directed device download, service to platform server.
  DOWN_SVR_SUB_GET_DEVICE = 3,  // MaxDevice, IdleCount, 0
  DOWN_SVR_SUB_GET_DEVICE_ACK = 4,
  DOWN_SVR_SUB_SEND_DOWN_STATUS = 5,  // three counts, 0, then the IDNO lists
  DOWN_SVR_SUB_SEND_DOWN_STATUS_ACK = 6,
  DOWN_SVR_SUB_GET_DOWN_PLAN = 7,  // char[40] IDNO
  DOWN_SVR_SUB_GET_DOWN_PLAN_ACK = 8,
  DOWN_SVR_SUB_GET_FILE_STATUS = 9,  // IDNO, device file
  DOWN_SVR_SUB_GET_FILE_STATUS_ACK = 10,
  DOWN_SVR_SUB_SEND_FILE_STATUS = 11,  // the 656-byte file result
  DOWN_SVR_SUB_SEND_FILE_STATUS_ACK = 12,
  DOWN_SVR_SUB_GET_DOWN_TASK = 16,  // char[128] IDNO
  DOWN_SVR_SUB_GET_DOWN_TASK_ACK = 17,
  DOWN_SVR_SUB_SET_TASK_STATUS = 18,  // task ID, result
  DOWN_SVR_SUB_SET_TASK_STATUS_ACK = 19,
};

// Keep-alive from any peer; answered with the same subtype and an empty payload.
#define NET_MSG_TYPE_KEEPALIVE 0x45
enum : WORD {
  NET_SUB_KEEPALIVE = 0x1001,
};

// The device libraries' link to the recorder network (platform/recwire/RecWire.h).
#define RECWIRE_MSG_TYPE 0x52
enum : WORD {
  RECWIRE_SEARCH = 1,  // RecWireSearch
  RECWIRE_FOUND = 2,   // one RecFileInfo
  RECWIRE_DOWN = 3,    // RecWireDown
  RECWIRE_BLOCK = 4,   // uint64 file offset, then the bytes
  RECWIRE_PLAY = 5,    // RecWirePlay
  RECWIRE_FRAME = 6,   // uint32 type, uint64 timestamp (microseconds), then the bytes
  RECWIRE_END = 7,     // no payload; the result byte is the final code (0 = complete)
  RECWIRE_LOCATE = 8,  // RecWireLocate, to the media directory: which gateway serves a device
  RECWIRE_GATEWAY = 9, // RecWireGateway, the directory's answer before its end message
};
