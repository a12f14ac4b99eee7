/*
 * Fills a download context with working defaults and carries requests to the platform server. The
 * service can replace single members afterwards; the rest keep working. State changes go through
 * the context to its table, stamped with the context's own clock.
 */
#include "service/devicedownload/DeviceDownloadContext.h"

#include "foundation/xTick.h"
#include "platform/signon/signon.h"
#include "service/devicedownload/DeviceDownloadStateTable.h"
#include "platform/netwire/NetRequestClient.h"
#include "service/devicedownload/DownSvrRecords.h"

namespace {

// Until the service hands its process-wide table in, downloads share this one.
DeviceDownloadStateTable& UnsharedStateTable() {
  // Created on first use and never deleted, so it stays usable while other static objects are
  // being destroyed.
  static DeviceDownloadStateTable* table = new DeviceDownloadStateTable;
  return *table;
}

}  // namespace

// Each function member gets a callable, so callers need no empty check. The constant list key goes
// with the null pool: a queue without a pool stores nothing, so downloads cannot meet in one list.
DeviceDownloadContext::DeviceDownloadContext()
    : getMaxDevice([] { return 10; }),
      getMaxDay([] { return 3; }),
      getMaxFile([] { return 64; }),
      isDeviceMode([] { return true; }),
      getFilePerDevice([](int) { return 2; }),
      needDownDevLog([](const std::string&, int, int, int) { return false; }),
      setDownDevLogDone([](const std::string&, int, int, int) {}),
      getRedisPool([]() -> xRedisClientPool* { return nullptr; }),
      nextListKey([] { return std::string("wifidown_0"); }),
      sendRequest(SendDownSvrRequest),
      now(xGetTickCount64),
      stateTable(&UnsharedStateTable()) {}

void DeviceDownloadContext::SetState(const std::string& idno, int32_t state, bool touch) const {
  // The table's plain SetState would read the system tick and bypass a replaced clock.
  stateTable->SetStateAt(idno, state, touch, Now());
}

DeviceDownloadContext& DefaultDeviceDownloadContext() {
  static DeviceDownloadContext* context = new DeviceDownloadContext;
  return *context;
}

bool SendDownSvrRequest(WORD subType, const void* payload, DWORD length, WORD replySubType,
                        BYTE* result, std::vector<uint8_t>* reply) {
  const std::string ip = SIGNON_GetSvrIP();
  const std::string session = SIGNON_GetSession();
  BYTE* replyPayload = nullptr;
  DWORD replyLen = 0;
  BYTE code = 0;
  const int rc = SendTcpRequest(session.c_str(), NET_MSG_TYPE_DOWN_SVR, subType,
                                static_cast<const BYTE*>(payload), length, replySubType, &code,
                                &replyPayload, &replyLen, ip.c_str(), SIGNON_GetSvrPort());
  // Emptied on failure too, so a caller's reused vector never shows an earlier reply.
  if (reply) reply->clear();
  if (rc == 0 && reply && replyPayload) reply->assign(replyPayload, replyPayload + replyLen);
  // The buffer is released here whatever the outcome; deleting null does nothing.
  delete[] replyPayload;
  // Handed over even when the transfer failed, when it may be just the initial 0, so the return
  // value has to be looked at first.
  if (result) *result = code;
  return rc == 0;
}
