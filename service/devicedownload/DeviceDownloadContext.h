// What the device download takes from the service above it: the download settings, the
// manager's file count, the Redis frame queues' pool and keys, the platform server link,
// the clock and the worker period. Every value defaults to what the service uses, so a
// download built without the service behaves as inside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win/WinTypes.h"

class xRedisClientPool;
class DeviceDownloadStateTable;

struct DeviceDownloadContext {
  DeviceDownloadContext();

  std::function<int()> getMaxDevice;                // 10
  std::function<int()> getMaxDay;                   // 3 (1..7)
  std::function<int()> getMaxFile;                  // 64
  std::function<bool()> isDeviceMode;               // true (Mode 0)
  std::function<int(int devices)> getFilePerDevice; // 2
  std::function<bool(const std::string& idno, int year, int month, int day)> needDownDevLog;
  std::function<void(const std::string& idno, int year, int month, int day)> setDownDevLogDone;

  // The pool of the service's Redis connection (null: none) and the next list key.
  std::function<xRedisClientPool*()> getRedisPool;
  std::function<std::string()> nextListKey;

  // One request to the platform server; true when the transfer succeeded. The default
  // goes to the server the login named, with the login's session.
  std::function<bool(WORD subType, const void* payload, DWORD length, WORD replySubType,
                     BYTE* result, std::vector<uint8_t>* reply)>
      sendRequest;

  std::function<int64_t()> now;  // the millisecond tick
  uint32_t stepMs = 1000;        // the workers' cycle
  uint32_t pushRetryMs = 100;    // between attempts to queue a block

  // The activity table; the service's process-wide one once it is handed in.
  DeviceDownloadStateTable* stateTable;
  // Files being downloaded, counted against MaxFile in Mode 1 (the manager's).
  std::atomic<int32_t>* fileCount = nullptr;
  // Devices the manager holds (its reported count); 0 without a manager.
  std::atomic<int32_t>* deviceCount = nullptr;
  int DeviceCount() const { return deviceCount ? deviceCount->load() : 0; }

  int64_t Now() const { return now(); }
  // The state table's SetState at this context's tick.
  void SetState(const std::string& idno, int32_t state, bool touch) const;
  bool Elapsed(int64_t since, int64_t period) const { return Now() - since >= period; }
};

// The context of downloads that nobody gave one.
DeviceDownloadContext& DefaultDeviceDownloadContext();

// The default platform server link: SendTcpRequest to SIGNON_GetSvrIP/Port with the
// login's session.
bool SendDownSvrRequest(WORD subType, const void* payload, DWORD length, WORD replySubType,
                        BYTE* result, std::vector<uint8_t>* reply);
