// The records that the device download exchanges with the platform server (message type
// 0x44), little-endian with fixed offsets, and the readers of its replies. A reader never
// trusts a count: negative ones are refused and each is checked against the payload in
// 64 bits before a record is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/netwire/NetMsgTypes.h"
#include "platform/win/WinTypes.h"


// File attributes searched for.
#define GPS_FILE_ATTRIBUTE_JPEG 1
#define GPS_FILE_ATTRIBUTE_RECORD 2
#define GPS_FILE_ATTRIBUTE_LOG 4

// A text field: the text up to its NUL or the field's end.
inline std::string FieldText(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}
// At most size - 1 characters, NUL-padded.
inline void SetFieldText(char* field, size_t size, const std::string& text) {
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(field, text.data(), n);
  memset(field + n, 0, size - n);
}

#pragma pack(push, 1)

// A device the platform server gives this server; only the IDNO at its start is read. A
// record without a NUL ends its IDNO at its last byte, as the copy the download keeps does.
struct DownDevInfo {
  char raw[316];
  std::string IDNO() const { return FieldText(raw, sizeof raw - 1); }
};

struct DownDevStatus {
  char szVehiName[64];
  int32_t nProtocol;
  int32_t nFactoryType;
  char szDevIP[64];
};

struct DownTaskInfo {
  int32_t nTaskID;
  char reserved1[64];
  int32_t nChannel;
  int32_t nDownType;
  SYSTEMTIME tmBegin;
  SYSTEMTIME tmEnd;
  char reserved2[516];
  int32_t nAlarmInfo;
  char reserved3[60];
};

// One weekday of a plan: two second windows, and a shift of both.
struct DownPlanDay {
  int32_t nBegin1;
  int32_t nBegin2;
  int32_t nEnd1;
  int32_t nEnd2;
  int32_t nShiftMinutes;
  int32_t nShiftSeconds;
};

struct DownPlanInfo {
  DownPlanDay days[7];  // Sunday first
  int32_t nDownType;
  char reserved1[256];
  int32_t nAlarmInfo;
  char reserved2[8];
};

// A file found on the device.
struct FoundFileRecord {
  char szFile[231];
  char reserved1[5];
  uint32_t uAlarmInfo;
  char reserved2[16];
  uint32_t uBeginSecond;
  uint32_t uEndSecond;
  uint32_t uChannel;
  uint32_t uFileLength;
  uint32_t uFileType;
  uint32_t uFileAttr;
};

struct FileStatusQuery {
  char szDevIDNO[40];
  char szDevFile[260];
};

struct FileStatusReport {
  char szDevIDNO[40];
  char szDevFile[260];
  uint32_t uFileLength;
  uint32_t uFileType;
  uint32_t uChannel;
  SYSTEMTIME tmFileBegin;
  SYSTEMTIME tmFileEnd;
  SYSTEMTIME tmDownBegin;
  SYSTEMTIME tmDownEnd;
  uint32_t uSvrID;
  char szLocalFile[260];
  int32_t nResult;
  int32_t nErrorCode;
  uint32_t uFileAttr;
  uint32_t uAlarmInfo;
};

#pragma pack(pop)

static_assert(sizeof(DownDevInfo) == 316, "device information layout");
static_assert(sizeof(DownDevStatus) == 136 && offsetof(DownDevStatus, szDevIP) == 72,
              "device status layout");
static_assert(sizeof(DownTaskInfo) == 688 && offsetof(DownTaskInfo, nChannel) == 68 &&
                  offsetof(DownTaskInfo, tmBegin) == 76 && offsetof(DownTaskInfo, tmEnd) == 92 &&
                  offsetof(DownTaskInfo, nAlarmInfo) == 624,
              "task layout");
static_assert(sizeof(DownPlanInfo) == 440 && offsetof(DownPlanInfo, nDownType) == 168 &&
                  offsetof(DownPlanInfo, nAlarmInfo) == 428,
              "plan layout");
static_assert(sizeof(FoundFileRecord) == 280 && offsetof(FoundFileRecord, uAlarmInfo) == 236 &&
                  offsetof(FoundFileRecord, uBeginSecond) == 256 &&
                  offsetof(FoundFileRecord, uFileAttr) == 276,
              "found-file layout");
static_assert(sizeof(FileStatusQuery) == 300, "file status query layout");
static_assert(sizeof(FileStatusReport) == 656 && offsetof(FileStatusReport, tmFileBegin) == 312 &&
                  offsetof(FileStatusReport, uSvrID) == 376 &&
                  offsetof(FileStatusReport, nResult) == 640 &&
                  offsetof(FileStatusReport, uAlarmInfo) == 652,
              "file status report layout");

// The found-file bytes a writer keeps.
inline constexpr size_t kFoundFileHeadLen = 276;

// Reply 4: false when unusable (under 8 bytes or a negative count). `devices` gets the
// OwnerCount + AllocCount records only when the payload holds all of them.
bool ReadDeviceReply(const uint8_t* data, size_t len, int32_t* ownerCount, int32_t* allocCount,
                     std::vector<DownDevInfo>* devices);
// Reply 17: false when under 172 bytes or the count is negative; the tasks as far as the
// payload holds them, at most the count.
bool ReadTaskReply(const uint8_t* data, size_t len, int32_t* count, DownDevStatus* status,
                   std::vector<DownTaskInfo>* tasks);
// Reply 8: false when under 580 bytes.
bool ReadPlanReply(const uint8_t* data, size_t len, int32_t* hasPlan, DownPlanInfo* plan,
                   DownDevStatus* status);
// Reply 10: false when under 4 bytes.
bool ReadFileStatusReply(const uint8_t* data, size_t len, int32_t* status);

// Request 5: 16 bytes of counts, then the IDNOs (char[40]) of the three lists in order.
std::vector<uint8_t> BuildDownStatusRequest(const std::vector<std::string>& finished,
                                            const std::vector<std::string>& stopped,
                                            const std::vector<std::string>& downloading);
// Reply-side reader of request 5, for the platform server's side and the tests: false when
// a count is negative or the lists do not fill the payload exactly.
bool ReadDownStatusRequest(const uint8_t* data, size_t len,
                           std::vector<std::string> lists[3]);
