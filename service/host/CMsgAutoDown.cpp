/*
 * Answers a status query on the client port with a single reply that carries the download engine's
 * counts and records. OnMessage lets one subtype through, and the query handler then gathers the
 * records, has them packed into one string and sends that string, which stays alive until the send
 * call has returned.
 */
#include "service/host/CMsgAutoDown.h"

#include <cstring>

#include "platform/portgate/portgate.h"
#include "service/NewFlow/CFileProgressManager.h"
#include "service/NewFlow/CFileSearchManager.h"
#include "service/NewFlow/CPartialDownloadManager.h"
#include "service/host/ProcessObjects.h"
#include "platform/netwire/NetMsgHeader.h"
#include "platform/netwire/NetMsgTypes.h"

void CMsgAutoDown::OnMessage(PortgateMessage* msg) {
  if (msg && msg->pHead && msg->pHead->wSubType == NET_SUB_DOWN_STATUS) DoDownStatusQuery(msg);
}

void CollectDownloadStatus(int& deviceCount, std::vector<DownRecInfo>& list) {
  deviceCount = 0;
  if (IsUpdateFileProgress())
    g_FileProgressManager.GetDownloadStatus(deviceCount, list);
  else
    g_FileSearchManager.GetDownloadStatus(deviceCount, list);
  g_PartialDownloadManager.AppendDownloadStatus(deviceCount, list);
}

void CMsgAutoDown::DoDownStatusQuery(PortgateMessage* msg) {
  int deviceCount = 0;
  std::vector<DownRecInfo> list;
  CollectDownloadStatus(deviceCount, list);
  const std::string payload = MakeDownStatusPayload(deviceCount, list);
  PORTGATE_SendResponse(msg, NET_SUB_DOWN_STATUS_ACK, 0, payload.data(), static_cast<DWORD>(payload.size()));
}

std::string MakeDownStatusPayload(int deviceCount, const std::vector<DownRecInfo>& list) {
  std::string payload(8 + sizeof(DownRecInfo) * list.size(), '\0');
  const int32_t counts[2] = {deviceCount, static_cast<int32_t>(list.size())};
  memcpy(payload.data(), counts, sizeof counts);
  // An empty list gives a payload of just the 8 count bytes. The copy is then skipped because
  // data() of an empty vector may be null, which memcpy does not accept.
  if (!list.empty()) memcpy(payload.data() + 8, list.data(), sizeof(DownRecInfo) * list.size());
  return payload;
}
