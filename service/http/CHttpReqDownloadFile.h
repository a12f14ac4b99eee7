// "/DownloadFile.do": sends a finished downloaded file, honouring a byte range. The path
// must be a finished down_file row of this server and a file inside a storage folder.
#pragma once

#include <cstdint>
#include <string>

#include "service/core/StorageRoots.h"
#include "service/http/CHttpReqHandler.h"

class CHttpReqDownloadFile : public CHttpReqHandler {
 public:
  CHttpReqDownloadFile() : CHttpReqHandler(kHttpReqDownloadFile) {}

  int Handle(CHttpClientSession* session, CHttpRequest& request,
             CHttpResponse& response) override;
  // Sends the reply header and hands the body to the connection, which writes it from the
  // file as the client takes it; the handler stays registered until the last byte is out.
  int SendFile(CHttpClientSession* session, CHttpRequest& request, CHttpResponse& response,
               DownSvrUtils::StorageFile& file, uint64_t start, const std::string& path);

 private:
  static void OnFileSent(void* ctx, int result);
};
