#include "service/http/CHttpReqDownloadFile.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <memory>
#include <cstdio>
#include <thread>
#include <vector>

#include <json/value.h>

#include "foundation/AesCodec.h"
#include "foundation/CFileLogger.h"
#include "foundation/xStringUtils.h"
#include "service/core/AESKeys.h"
#include "service/core/DownSvrSettingsAccess.h"
#include "service/core/DownSvrUtils.h"
#include "service/core/StorageRoots.h"
#include "service/dbaccess/db_utils_down_file.h"
#include "service/http/CHttpClientSession.h"
#include "service/http/CHttpRequest.h"
#include "service/http/CHttpResponse.h"
#include "service/http/CHttpService.h"
#include "service/http/HttpDate.h"
#include "service/http/HttpParamParsers.h"
#include "service/http/HttpRange.h"

namespace {

// A Base64 text split into lines, by real line breaks or by "\r\n" written out as text.
std::string JoinBase64Lines(std::string text) {
  for (const char* brk : {"\r\n", "\\r\\n"}) {
    const std::string b = brk;
    for (size_t pos; (pos = text.find(b)) != std::string::npos;) text.erase(pos, b.size());
  }
  return text;
}

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};

}  // namespace

// A path that does not decrypt, has no finished row or lies outside the storage folders all
// get one reply: a client learns nothing about the key or the disk from the difference.
int CHttpReqDownloadFile::Handle(CHttpClientSession* session, CHttpRequest& request,
                                 CHttpResponse& response) {
  std::string param;
  if (!request.GetStringParam(response, "DownSvrPath", param)) return 0;
  std::string text = PercentDecode(param);
  GetFileLogger()->WriteLog(1, "CHttpReqDownloadFile::Handle: DownSvrPath=%s", text.c_str());
  std::string path = text;
  bool known = true;
  if (DownSvrSettingsAccess::GetIsHttpReqDownloadFileAESEnable() != 0) {
    std::vector<unsigned char> plain;
    try {
      known = DecryptFromBase64(JoinBase64Lines(text), plain, GetAESKey(), GetAESIV(), 128);
    } catch (...) {
      known = false;
    }
    path.assign(plain.begin(), plain.end());
  }
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  int32_t taskId = 0;
  int32_t offset = 0;
  std::string device;
  request.GetIntParam(response, "TaskID", taskId, 0);
  request.GetStringParam(response, "DevIDNO", device);
  request.GetIntParam(response, "FileOffset", offset, 0);
  Json::Value row;
  if (known) {
    known = path.find('\0') == std::string::npos &&
            db_utils::down_file::GetByDownSvrPath(DownSvrUtils::EscapeSqlString(path).c_str(),
                                                  row, taskId, device.c_str());
  }
  if (known && DownSvrUtils::PathPresent(path) && !DownSvrUtils::IsStorageFile(path)) {
    known = false;  // a row naming a file outside the storage folders is never served
  }
  if (!known) {
    response.SetNotFound("no record found");
    GetFileLogger()->WriteLog(1, "CHttpReqDownloadFile::Handle: no record found(%s)",
                              text.c_str());
    return 0;
  }
  if (!DownSvrUtils::PathPresent(path)) {
    response.SetNotFound("file not exists");
    GetFileLogger()->WriteLog(2, "CHttpReqDownloadFile::Handle: !PathFileExistsW(%s)",
                              path.c_str());
    return 0;
  }
  uint64_t size = 0;
  if (!DownSvrUtils::GetFileSizeW(DownSvrUtils::Utf8ToWide(path), &size)) {
    response.SetNotFound("file length error");
    GetFileLogger()->WriteLog(2, "CHttpReqDownloadFile::Handle: DownSvrUtils::GetFileSizeW(%s) failed",
                              path.c_str());
    return 0;
  }
  return SendFile(session, request, response, size, static_cast<uint32_t>(offset), path);
}

int CHttpReqDownloadFile::SendFile(CHttpClientSession* session, CHttpRequest& request,
                                   CHttpResponse& response, uint64_t size, uint64_t start,
                                   const std::string& path) {
  std::unique_ptr<FILE, FileCloser> file(fopen(path.c_str(), "rb"));
  if (!file) {
    response.SetNotFound("open file failed");
    return 0;
  }
  response.SetHeader("Server", "NoltFetchd");
  response.SetHeader("Date", FormatHttpDate());
  response.SetHeader("Connection", "keep-alive");
  response.SetHeader("Accept-Ranges", "bytes");
  response.SetHeader("Pragma", "no-cache");
  response.SetHeader("Cache-Control", "no-cache");
  response.SetHeader("Content-Type", "application/octet-stream");
  response.SetHeader("Content-Transfer-Encoding", "binary");
  const std::string name = DownSvrUtils::ToAnsiString(
      DownSvrUtils::WideToUtf8(FileNameFromPath(DownSvrUtils::Utf8ToWide(path))).c_str());
  response.SetHeader("Content-Disposition", "attachment;filename=" + name);

  uint64_t end = size;
  const std::string range = xTrimA(request.GetHeader("Range", ""));
  if (!range.empty()) {
    // The range reader works in 32 bits; a bound it leaves alone keeps the 64-bit value.
    uint32_t a = start > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(start);
    uint32_t b = UINT32_MAX;
    const uint32_t a0 = a;
    ParseHttpRange(range, a, b);
    if (a != a0) start = a;
    if (b != UINT32_MAX) end = b;
  }
  // Never past the file: bytes beyond its end do not exist to send.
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
  session->SendResponse(response);

  CHttpService* service = session->GetService();
  uint64_t position = start;
  if (length > 0 && fseeko(file.get(), static_cast<off_t>(start), SEEK_SET) != 0) return 1;
  std::vector<char> buffer(kBlockSize);
  while (position < end) {
    if ((service && service->IsStopped()) || session->IsClosed()) break;
    uint32_t pending = 0;
    if (session->GetSendIOCount(pending) && pending > kMaxPendingSends) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      continue;
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(end - position, kBlockSize));
    const size_t got = fread(buffer.data(), 1, n, file.get());
    if (got == 0) {
      // The file shrank: the promised length cannot be kept, so the connection must end
      // rather than let the client read a later reply as body bytes.
      session->Close();
      break;
    }
    if (session->SendData(buffer.data(), static_cast<uint32_t>(got))) {
      position += got;
    } else {
      fseeko(file.get(), static_cast<off_t>(position), SEEK_SET);
      session->IsDisconnected();  // a connection that is gone ends the loop
    }
  }
  file.reset();
  if (position >= end) session->WaitSendDone();
  return 1;
}
