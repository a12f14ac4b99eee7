#include "service/http/CHttpReqDownloadFile.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include <json/value.h>

#include "foundation/AesCodec.h"
#include "foundation/CFileLogger.h"
#include "foundation/xStringUtils.h"
#include "service/core/AESKeys.h"
#include "service/core/DownSvrSettingsAccess.h"
#include "service/core/DownSvrUtils.h"
#include "service/dbaccess/db_utils_down_file.h"
#include "service/http/CHttpClientSession.h"
#include "service/http/CHttpRequest.h"
#include "service/http/CHttpResponse.h"
#include "service/http/HttpDate.h"
#include "service/http/HttpParamParsers.h"
#include "service/http/HttpRange.h"

namespace {

using DownSvrUtils::StorageFile;
using DownSvrUtils::StorageOpen;

// A Base64 text split into lines, by real line breaks or by "\r\n" written out as text.
std::string JoinBase64Lines(std::string text) {
  for (const char* brk : {"\r\n", "\\r\\n"}) {
    const std::string b = brk;
    for (size_t pos; (pos = text.find(b)) != std::string::npos;) text.erase(pos, b.size());
  }
  return text;
}

// The stored path (UTF-8) that the parameter names, or false when it does not decrypt.
bool DecodeDownSvrPath(const std::string& text, std::string& path) {
  if (DownSvrSettingsAccess::GetIsHttpReqDownloadFileAESEnable() == 0) {
    path = text;
    return true;
  }
  std::vector<unsigned char> plain;
  bool ok = false;
  try {
    ok = DecryptFromBase64(JoinBase64Lines(text), plain, GetAESKey(), GetAESIV(), 128);
  } catch (...) {
    ok = false;
  }
  path.assign(plain.begin(), plain.end());
  return ok;
}

std::string FileNameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

// A path that does not decrypt, has no finished row or is no file inside the storage
// folders all get one reply: a client learns nothing about the key or the disk from the
// difference.
int CHttpReqDownloadFile::Handle(CHttpClientSession* session, CHttpRequest& request,
                                 CHttpResponse& response) {
  std::string param;
  if (!request.GetStringParam(response, "DownSvrPath", param)) return 0;
  const std::string text = PercentDecode(param);
  GetFileLogger()->WriteLog(1, "CHttpReqDownloadFile::Handle: DownSvrPath=%s", text.c_str());
  std::string path;
  bool known = DecodeDownSvrPath(text, path);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  int32_t taskId = 0;
  int32_t offset = 0;
  std::string device;
  request.GetIntParam(response, "TaskID", taskId, 0);
  request.GetStringParam(response, "DevIDNO", device);
  request.GetIntParam(response, "FileOffset", offset, 0);

  StorageFile file;
  StorageOpen opened = StorageOpen::kRefused;
  if (known) {
    Json::Value row;
    // The escape is for the statement only: the file opened is the path as stored.
    known = path.find('\0') == std::string::npos &&
            db_utils::down_file::GetByDownSvrPath(DownSvrUtils::EscapeSqlString(path).c_str(),
                                                  row, taskId, device.c_str());
  }
  if (known) opened = DownSvrUtils::OpenStorageFile(path, file);
  if (!known || opened == StorageOpen::kRefused) {
    response.SetNotFound("no record found");
    GetFileLogger()->WriteLog(1, "CHttpReqDownloadFile::Handle: no record found(%s)",
                              text.c_str());
    return 0;
  }
  if (opened == StorageOpen::kMissing) {
    response.SetNotFound("file not exists");
    GetFileLogger()->WriteLog(2, "CHttpReqDownloadFile::Handle: !PathFileExistsW(%s)",
                              path.c_str());
    return 0;
  }
  if (opened == StorageOpen::kNoSize) {
    response.SetNotFound("file length error");
    GetFileLogger()->WriteLog(
        2, "CHttpReqDownloadFile::Handle: DownSvrUtils::GetFileSizeW(%s) failed", path.c_str());
    return 0;
  }
  if (opened == StorageOpen::kFailed) {
    response.SetNotFound("open file failed");
    return 0;
  }
  return SendFile(session, request, response, file, offset > 0 ? offset : 0, path);
}

int CHttpReqDownloadFile::SendFile(CHttpClientSession* session, CHttpRequest& request,
                                   CHttpResponse& response, StorageFile& file, uint64_t start,
                                   const std::string& path) {
  const uint64_t size = file.size;
  // A reply that ends the connection says so; any other keeps it for the next request.
  const bool close = request.GetHeader("Connection", "") == "close";
  response.SetHeader("Server", "NoltFetchd");
  response.SetHeader("Date", FormatHttpDate());
  response.SetHeader("Connection", close ? "close" : "keep-alive");
  response.SetHeader("Accept-Ranges", "bytes");
  response.SetHeader("Pragma", "no-cache");
  response.SetHeader("Cache-Control", "no-cache");
  response.SetHeader("Content-Type", "application/octet-stream");
  response.SetHeader("Content-Transfer-Encoding", "binary");
  response.SetHeader("Content-Disposition",
                     "attachment;filename=" + DownSvrUtils::ToAnsiString(FileNameOf(path).c_str()));

  uint64_t end = size;
  const std::string range = xTrimA(request.GetHeader("Range", ""));
  if (!range.empty() && !ResolveHttpRange(range, size, start, end)) {
    response.SetHeader("Content-Range", "bytes */" + std::to_string(size));
    response.SetHeader("Content-Length", "0");
    response.SetRangeNotSatisfiable("");
    return 0;
  }
  if (end > size) end = size;
  const uint64_t length = end > start ? end - start : 0;
  response.SetHeader("Content-Length", std::to_string(length));
  if (!range.empty()) {
    char value[96];
    snprintf(value, sizeof(value), "bytes %" PRIu64 "-%" PRIu64 "/%" PRIu64, start,
             end > start ? end - 1 : start, size);
    response.SetHeader("Content-Range", value);
    response.SetPartialContent("");
  } else {
    response.SetOk("");
  }
  if (!session->SendResponse(response)) return 0;
  // A HEAD reply is the header alone (the body would be read as the next reply).
  if (request.GetMethod() == CHttpRequest::kMethodHead || length == 0) return 1;
  Defer();
  if (!session->SendFile(file.Release(), start, length, &CHttpReqDownloadFile::OnFileSent,
                         this)) {
    Finish();  // not the last end: the task's own is still to come
    return 0;
  }
  return 1;
}

// On the connection's thread, once the body is out or the connection has ended.
void CHttpReqDownloadFile::OnFileSent(void* ctx, int /*result*/) {
  static_cast<CHttpReqDownloadFile*>(ctx)->Finish();
}
