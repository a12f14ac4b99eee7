// The 48-byte header that frames every message of the platform's binary protocol.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "platform/win/WinTypes.h"

#define NET_MSG_MARK 0x23     // '#'
#define NET_MSG_VERSION 0x08
#define NET_MSG_HEADER_LEN 48
#define NET_MSG_SESSION_LEN 32
// Longest total length the client accepts from a peer; bigger ones are refused unallocated.
#define NET_MSG_MAX_LENGTH (8u * 1024u * 1024u)

#define GPS_OK 0
#define GPS_ERR_SVR_BUSY 103

#pragma pack(push, 1)
struct NetMsgHeader {
  BYTE cMark;                          // NET_MSG_MARK
  BYTE cVersion;                       // NET_MSG_VERSION
  WORD wExtra;                         // caller's value, 0 in every TCP request
  BYTE cResult;                        // 0 in requests; the result code in replies
  BYTE cMsgType;                       // MsgType
  WORD wSubType;                       // SubType
  DWORD dwLength;                      // 48 + payload length
  char szSession[NET_MSG_SESSION_LEN]; // not terminated when it holds 32 characters
  BYTE cTerminator;                    // always 0: the session ends here at the latest
  BYTE reserved[3];
};
#pragma pack(pop)
static_assert(std::endian::native == std::endian::little, "the header is read in place");
static_assert(sizeof(NetMsgHeader) == NET_MSG_HEADER_LEN, "NetMsgHeader layout");
static_assert(offsetof(NetMsgHeader, dwLength) == 8, "NetMsgHeader layout");
static_assert(offsetof(NetMsgHeader, szSession) == 12, "NetMsgHeader layout");

// Fills mark, version, type, subtype, length, result 0, the extra value and the session
// (at most 32 characters); the rest stays as the caller had it (start from zeros).
void InitRequestHeader(NetMsgHeader* head, BYTE msgType, WORD subType, DWORD totalLen,
                       const char* session, WORD extra);
// True when mark, version, type and the expected reply subtype match.
bool CheckReplyHeader(const NetMsgHeader* head, BYTE msgType, WORD replySubType);
// True when the first two bytes are the mark and the version.
bool IsMsgHeader(const void* buf);
// True when mark and version match and the length field equals total.
bool CheckHeaderLength(const NetMsgHeader* head, DWORD total);
