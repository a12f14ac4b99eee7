// "/DownloadFile.do": streams a finished downloaded file, honouring a byte range. The path
// must be a finished down_file row of this server and a file inside a storage folder.
#pragma once

#include <cstdint>
#include <string>

#include "service/http/CHttpReqHandler.h"

class CHttpReqDownloadFile : public CHttpReqHandler {
 public:
  CHttpReqDownloadFile() : CHttpReqHandler(kHttpReqDownloadFile) {}

  int Handle(CHttpClientSession* session, CHttpRequest& request,
             CHttpResponse& response) override;
  int SendFile(CHttpClientSession* session, CHttpRequest& request, CHttpResponse& response,
               uint64_t size, uint64_t start, const std::string& path);

  static constexpr uint32_t kBlockSize = 2048;
  static constexpr uint32_t kMaxPendingSends = 1024;
};
