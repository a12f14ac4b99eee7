#include "service/host/CNetProcDown.h"

#include <mutex>

#include "platform/pullkit/pullkit.h"
#include "service/host/CMsgAutoDown.h"
#include "service/host/CMsgClientMedia.h"
#include "service/host/ProcessObjects.h"
#include "service/http/CHttpService.h"

namespace {

constexpr int kMsgTypeClientMedia = 3;
constexpr int kMsgTypeAutoDown = 0x44;

std::mutex g_lock;
CNetProcDown* g_netProc = nullptr;

}  // namespace

void CNetProcDown::RegisterHandlers() {
  SetHandler(kMsgTypeClientMedia, new CMsgClientMedia);
  SetHandler(kMsgTypeAutoDown, new CMsgAutoDown);
}

int CNetProcDown::HandleHttp(PortgateRequest* req, intptr_t, intptr_t) {
  return g_HttpService.DoHttpRequest(req);
}

void CNetProcDown::HandleManageDown(intptr_t param1, intptr_t param2) {
  PULLKIT_ManageDown(this, param1, param2);
}

CNetProcDown* NetProcIns() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_netProc) g_netProc = new CNetProcDown;
  return g_netProc;
}

void DELNetProc() {
  std::lock_guard<std::mutex> hold(g_lock);
  delete g_netProc;
  g_netProc = nullptr;
}
