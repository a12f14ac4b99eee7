// The message server of the download service: media download requests (type 3), the
// download status (type 0x44) and HTTP on the client port.
#pragma once

#include <functional>

#include "service/host/CNetServBase.h"

class CNetProcDown : public CNetServBase {
 public:
  // Who answers the HTTP requests: the shell registers the HTTP service while the server is
  // stopped (no callback runs then). Without one a request gets 0.
  using HttpHandler = std::function<int(PortgateRequest* req)>;
  void SetHttpHandler(HttpHandler handler) { m_httpHandler = std::move(handler); }

 protected:
  void RegisterHandlers() override;
  int HandleHttp(PortgateRequest* req, intptr_t param1, intptr_t param2) override;
  void HandleManageDown(intptr_t param1, intptr_t param2) override;

 private:
  HttpHandler m_httpHandler;
};

// Created on first use; deleted at shut-down.
CNetProcDown* NetProcIns();
void DELNetProc();
