/*
 * Fills the message server's hooks: one handler per message type, HTTP passed to the registered
 * callback, and manage-down events passed to pullkit with this server object. The single instance
 * is built lazily.
 */
#include "service/host/CNetProcDown.h"

#include "foundation/xLazyInstance.h"
#include "platform/pullkit/pullkit.h"
#include "platform/netwire/NetMsgTypes.h"
#include "service/host/CMsgAutoDown.h"
#include "service/host/CMsgClientMedia.h"

namespace {

xLazyInstance<CNetProcDown> g_netProc;

}  // namespace

void CNetProcDown::RegisterHandlers() {
  SetHandler(NET_MSG_TYPE_CLIENT_MEDIA, new CMsgClientMedia);
  SetHandler(NET_MSG_TYPE_DOWN_SVR, new CMsgAutoDown);
}

int CNetProcDown::HandleHttp(PortgateRequest* req, intptr_t, intptr_t) {
  // The test matters because calling an empty std::function throws.
  return m_httpHandler ? m_httpHandler(req) : 0;
}

void CNetProcDown::HandleManageDown(intptr_t param1, intptr_t param2) {
  PULLKIT_ManageDown(this, param1, param2);
}

CNetProcDown* NetProcIns() { return g_netProc.Get(); }

void DELNetProc() { g_netProc.Delete(); }
