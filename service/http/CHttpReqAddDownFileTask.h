// "/AddDownFileTask.do": enters a whole-file task (the download manager) or a time-range
// task (the partial download manager) for a recording of a device.
#pragma once

#include "service/http/CHttpReqHandler.h"

class CHttpReqAddDownFileTask : public CHttpReqHandler {
 public:
  CHttpReqAddDownFileTask() : CHttpReqHandler(kHttpReqAddDownFileTask) {}

  int Handle(CHttpClientSession* session, CHttpRequest& request,
             CHttpResponse& response) override;
};
