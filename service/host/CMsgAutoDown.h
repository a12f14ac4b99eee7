// Messages of type 0x44 on the client port: subtype 13 asks for the download status.
#pragma once

#include <string>
#include <vector>

#include "service/host/CNetServBase.h"
#include "platform/netwire/DownRecInfo.h"

class CMsgAutoDown : public CNetMsgProcBase {
 public:
  void OnMessage(PortgateMessage* msg) override;
  void DoDownStatusQuery(PortgateMessage* msg);
};

// The status reply payload: i32 device count, i32 record count, the records back to back.
std::string MakeDownStatusPayload(int deviceCount, const std::vector<DownRecInfo>& list);
// The status of the download engine: the progress mirror or the search scheduler, then
// the partial downloads, which also set the device count.
void CollectDownloadStatus(int& deviceCount, std::vector<DownRecInfo>& list);
