// "/CancelDownFileTask.do": queues the cancel of a task of this server with its manager.
#pragma once

#include "service/http/CHttpReqHandler.h"

class CHttpReqCancelDownFileTask : public CHttpReqHandler {
 public:
  CHttpReqCancelDownFileTask() : CHttpReqHandler(kHttpReqCancelDownFileTask) {}

  int Handle(CHttpClientSession* session, CHttpRequest& request,
             CHttpResponse& response) override;
};
