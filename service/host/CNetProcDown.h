// The message server of the download service: media download requests (type 3), the
// download status (type 0x44) and HTTP on the client port.
#pragma once

#include "service/host/CNetServBase.h"

class CNetProcDown : public CNetServBase {
 protected:
  void RegisterHandlers() override;
  int HandleHttp(PortgateRequest* req, intptr_t param1, intptr_t param2) override;
  void HandleManageDown(intptr_t param1, intptr_t param2) override;
};

// Created on first use; deleted at shut-down.
CNetProcDown* NetProcIns();
void DELNetProc();
