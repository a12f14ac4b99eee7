// The session pool and the handler pools. Each lives in its own first-use function, so the
// program can build them in their place among its process-wide objects.
#include <cstdio>
#include <cstring>

#include "foundation/GuidUtils.h"
#include "foundation/CObjPool.h"
#include "service/http/CHttpClientSession.h"
#include "service/http/CHttpReqDownloadFile.h"
#include "service/http/CHttpReqHandler.h"

namespace {

constexpr uint32_t kTrimIntervalMs = 360000;

CObjPool<CHttpClientSession>& SessionPool() {
  static CObjPool<CHttpClientSession> pool(10, 1024);
  return pool;
}

CObjPool<CHttpReqDownloadFile>& DownloadFilePool() {
  static CObjPool<CHttpReqDownloadFile> pool(10, 1024);
  return pool;
}

}  // namespace

void CreateHttpSessionPool() { SessionPool(); }

void CreateHttpReqHandlerPools() { DownloadFilePool(); }

CHttpClientSession* GetHttpClientSession() { return SessionPool().Get(); }

void PutHttpClientSession(CHttpClientSession* session) {
  SessionPool().Put(session, kTrimIntervalMs);
}

// The task handlers (types 0 to 2) come with the download managers' HTTP side; until then
// their paths are answered like an unknown path.
CHttpReqHandler* GetHttpReqHandler(int reqType) {
  switch (reqType) {
    case kHttpReqDownloadFile:
      return DownloadFilePool().Get();
    default:
      return nullptr;
  }
}

void PutHttpReqHandler(CHttpReqHandler* handler) {
  if (!handler) return;
  switch (handler->GetReqType()) {
    case kHttpReqDownloadFile:
      DownloadFilePool().Put(static_cast<CHttpReqDownloadFile*>(handler), kTrimIntervalMs);
      break;
    default:
      break;
  }
}

bool MakeBracedGuidString(char* out) {
  char hex[40] = {};
  if (!MakeGuidString(hex)) return false;
  snprintf(out, 39, "{%.8s-%.4s-%.4s-%.4s-%.12s}", hex, hex + 8, hex + 12, hex + 16, hex + 20);
  return true;
}
