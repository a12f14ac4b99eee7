// The login protocol between signon and the login server: messages framed by the 48-byte
// header, message type SIGNON_MSG_TYPE with the SIGNON_SUB_ subtypes of NetMsgTypes.h;
// payloads little-endian, texts NUL-padded. The login connection stays open; the server
// sends notifications on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/netwire/NetMsgHeader.h"
#include "platform/netwire/NetMsgTypes.h"

// Login results (the header's result byte).
enum : uint8_t {
  SIGNON_LOGIN_OK = 0,
  SIGNON_LOGIN_NO_ANSWER = 1,   // no connection or no reply; made by the client
  SIGNON_LOGIN_UNKNOWN = 2,     // the server knows no such identity
  SIGNON_LOGIN_BAD_KEY = 5,     // the credential was refused
};

#define SIGNON_TEXT_LEN 40
#define SIGNON_KEY_LEN 64
#define SIGNON_IP_LEN 64
// Longest payload either side accepts.
#define SIGNON_MAX_PAYLOAD 4096

#pragma pack(push, 1)
struct SignonLoginReq {
  uint32_t serverType;
  char idno[SIGNON_TEXT_LEN];
  char key[SIGNON_KEY_LEN];
};
struct SignonLoginAck {
  char session[SIGNON_TEXT_LEN];
  char idno[SIGNON_TEXT_LEN];  // this server's identity as the login server knows it
  uint32_t svrId;
  uint32_t config;
  char svrIp[SIGNON_IP_LEN];   // the platform server for this server's requests
  uint16_t svrPort;
  uint16_t reserved;
};
struct SignonDeviceNotify {
  uint32_t kind;
  char devIdno[SIGNON_TEXT_LEN];
};
#pragma pack(pop)
static_assert(sizeof(SignonLoginReq) == 108, "SignonLoginReq layout");
static_assert(sizeof(SignonLoginAck) == 156, "SignonLoginAck layout");
static_assert(sizeof(SignonDeviceNotify) == 44, "SignonDeviceNotify layout");
