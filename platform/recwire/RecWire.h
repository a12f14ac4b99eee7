// recwire: the messages between the device libraries (mediaquay, pullkit) and the recorder
// network: the platform's 48-byte header with message type RECWIRE_MSG_TYPE and our own
// RECWIRE_ subtypes (NetMsgTypes.h). One request per connection; the peer answers with a
// stream of replies and one end message whose result byte is the final code. The libraries
// know only the media directory (the platform server); it names the gateway that serves a
// device, and the request goes there.
#pragma once

#include <cstdint>
#include <string>

#include "platform/netwire/RecFileInfo.h"
#include "platform/netwire/NetMsgHeader.h"
#include "platform/netwire/NetMsgTypes.h"

// Largest payload either side accepts; a bigger length field ends the link unallocated.
#define RECWIRE_MAX_PAYLOAD (4u * 1024u * 1024u)

// Error codes of the platform's device network.
#define GPS_ERR_DEV_NO_EXIST 21
#define GPS_ERR_DEV_NO_RESP 22
#define GPS_ERR_DEV_DIS_ONLINE 23
#define GPS_ERR_DEV_CNT_FAILED 26
#define GPS_ERR_DEV_SESSION_LIMIT 40
#define GPS_ERR_FILE_NO_EXIST 62

#pragma pack(push, 1)
struct RecWireSearch {
  char szDevIDNO[32];
  int32_t fileAttr;  // 2 recordings, 1 pictures
  int32_t year, month, day;
  int32_t recType;   // -1 all files, 1 alarm files only
  int32_t channel;   // 99 every channel
  int32_t beginSecond, endSecond;
};
struct RecWireDown {
  char szDevIDNO[32];
  char szFile[244];
  uint64_t offset;
};
struct RecWirePlay {
  RecFileInfo file;  // DevIDNO, path, date and times name the recording
  uint64_t startMs;  // after the recording's begin
  uint32_t endMs;    // after the recording's begin; 0xFFFFFFFF = to its end
  uint32_t option;
};
struct RecWireLocate {
  char szDevIDNO[32];
};
struct RecWireGateway {
  char szIP[64];
  uint16_t port;
  uint16_t reserved;
};
#pragma pack(pop)

// The device IDNO that a request names (search, download, playback); empty for others.
std::string RecWireRequestDevice(WORD subType, const std::string& request);
// The gateway of a directory's RECWIRE_GATEWAY reply; false for any other message.
bool RecWireParseGateway(const struct RecWireMsg& msg, std::string* ip, uint16_t* port);

// Copies text into a fixed field, always terminated.
void RecWireSetText(char* field, size_t size, const std::string& text);
std::string RecWireText(const char* field, size_t size);

struct RecWireMsg {
  WORD subType = 0;
  BYTE result = 0;
  std::string payload;
};

// Sends one message (header, then the two parts of the payload); false when the link broke.
bool RecWireSend(int fd, WORD subType, BYTE result, const void* part1, uint32_t len1,
                 const void* part2 = nullptr, uint32_t len2 = 0);
// Receives one whole message; false on a broken link, a foreign header or a payload
// above RECWIRE_MAX_PAYLOAD.
bool RecWireRecv(int fd, RecWireMsg* msg);
