// "/GetDownFileTaskProgress.do": how far a task has got and, once its file is finished, the
// "/DownloadFile.do" address of the file.
#pragma once

#include <string>

#include "service/http/CHttpReqHandler.h"

class CHttpReqGetDownFileTaskProgress : public CHttpReqHandler {
 public:
  CHttpReqGetDownFileTaskProgress() : CHttpReqHandler(kHttpReqGetDownFileTaskProgress) {}

  int Handle(CHttpClientSession* session, CHttpRequest& request,
             CHttpResponse& response) override;
  // The address of the stored path on the server of the server_info row; false when the
  // row is missing or the path, with encryption on, cannot be encrypted.
  static bool GetDownloadURL(int serverId, const std::string& path, std::string& url);
};
