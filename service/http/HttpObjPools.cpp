// The session pool and the handler pools. Each lives in its own first-use function, so the
// program can build them in their place among its process-wide objects.
#include <cstdio>
#include <cstring>

#include "foundation/CObjPool.h"
#include "foundation/GuidUtils.h"
#include "service/http/CHttpClientSession.h"
#include "service/http/CHttpReqAddDownFileTask.h"
#include "service/http/CHttpReqCancelDownFileTask.h"
#include "service/http/CHttpReqDownloadFile.h"
#include "service/http/CHttpReqGetDownFileTaskProgress.h"
#include "service/http/CHttpReqHandler.h"

namespace {

constexpr uint32_t kTrimIntervalMs = 360000;

// The static is built by the first call, under the language's own locking, and later calls return
// the same pool.
CObjPool<CHttpClientSession>& SessionPool() {
  static CObjPool<CHttpClientSession> pool(10, 1024);
  return pool;
}

// Each Handler type instantiates its own static, so Get and Put for one type meet in one pool and
// types never mix.
template <typename Handler>
CObjPool<Handler>& HandlerPool() {
  static CObjPool<Handler> pool(10, 1024);
  return pool;
}

// The downcast is unchecked: the handler must really be a Handler, which rests on GetReqType
// naming the concrete class.
template <typename Handler>
void PutHandler(CHttpReqHandler* handler) {
  HandlerPool<Handler>().Put(static_cast<Handler*>(handler), kTrimIntervalMs);
}

}  // namespace

// Calling this fixes when the pool is built. Statics are destroyed in reverse order of
// construction, so objects built after this call are gone before the pool is.
void CreateHttpSessionPool() { SessionPool(); }

void CreateHttpReqHandlerPools() {
  HandlerPool<CHttpReqAddDownFileTask>();
  HandlerPool<CHttpReqCancelDownFileTask>();
  HandlerPool<CHttpReqGetDownFileTaskProgress>();
  HandlerPool<CHttpReqDownloadFile>();
}

CHttpClientSession* GetHttpClientSession() { return SessionPool().Get(); }

void PutHttpClientSession(CHttpClientSession* session) {
  SessionPool().Put(session, kTrimIntervalMs);
}

// An unknown type gives nullptr, which the caller must expect. A type added here also needs its
// case in PutHttpReqHandler, or its handlers would not go back to their pool.
CHttpReqHandler* GetHttpReqHandler(int reqType) {
  switch (reqType) {
    case kHttpReqAddDownFileTask:
      return HandlerPool<CHttpReqAddDownFileTask>().Get();
    case kHttpReqCancelDownFileTask:
      return HandlerPool<CHttpReqCancelDownFileTask>().Get();
    case kHttpReqGetDownFileTaskProgress:
      return HandlerPool<CHttpReqGetDownFileTaskProgress>().Get();
    case kHttpReqDownloadFile:
      return HandlerPool<CHttpReqDownloadFile>().Get();
    default:
      return nullptr;
  }
}

void PutHttpReqHandler(CHttpReqHandler* handler) {
  if (!handler) return;
  switch (handler->GetReqType()) {
    case kHttpReqAddDownFileTask:
      PutHandler<CHttpReqAddDownFileTask>(handler);
      break;
    case kHttpReqCancelDownFileTask:
      PutHandler<CHttpReqCancelDownFileTask>(handler);
      break;
    case kHttpReqGetDownFileTaskProgress:
      PutHandler<CHttpReqGetDownFileTaskProgress>(handler);
      break;
    case kHttpReqDownloadFile:
      PutHandler<CHttpReqDownloadFile>(handler);
      break;
    default:
      break;
  }
}

bool MakeBracedGuidString(char* out) {
  char hex[40] = {};
  if (!MakeGuidString(hex)) return false;
  // The 32 digits are cut 8-4-4-4-12; with four dashes and two braces that makes 38 characters and
  // a NUL, so out must have room for 39 bytes.
  snprintf(out, 39, "{%.8s-%.4s-%.4s-%.4s-%.12s}", hex, hex + 8, hex + 12, hex + 16, hex + 20);
  return true;
}
