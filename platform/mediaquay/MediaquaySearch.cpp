/*
 * Runs file searches against the directory server, each behind a handle in one process-wide table.
 * A search is opened, given its callbacks and then started; replies go to OnReply, which counts
 * and reports found files, and the end goes to OnEnd, which reports that count or an error code.
 * The other entry points look the search up by its handle and return 1 when there is none.
 */
#include <cstring>

#include "platform/mediaquay/mediaquay.h"
#include "platform/recwire/RecWireCall.h"
#include "platform/recwire/RecWireHandles.h"

namespace {

struct Search {
  std::string devIDNO;
  int fileAttr = 0;
  RecWireCallback<MEDIAQUAY_SearchMsgCB> onMsg;
  RecWireCallback<MEDIAQUAY_SearchFileCB> onFile;
  RecWireCall call;
  int found = 0;  // only the call's thread counts
};

// Never deleted, so the table outlives static destruction at process exit.
RecWireHandles<Search>& Searches() {
  static auto* searches = new RecWireHandles<Search>;
  return *searches;
}

bool OnReply(Search* search, const RecWireMsg& msg) {
  // A payload must be exactly one RecFileInfo to be reported; other messages are passed over
  // without counting.
  if (msg.subType != RECWIRE_FOUND || msg.payload.size() != sizeof(RecFileInfo)) return true;
  RecFileInfo file;
  // The payload's bytes need not be aligned for RecFileInfo, hence the copy. It lives on the
  // stack, so the callback's pointer is good only during the call.
  memcpy(&file, msg.payload.data(), sizeof(file));
  ++search->found;
  search->onFile(static_cast<const RecFileInfo*>(&file));
  return true;
}

void OnEnd(Search* search, int code) {
  if (code == 0) {
    search->onMsg(MEDIAQUAY_SEARCH_MSG_FINISHED, search->found);
  } else {
    search->onMsg(MEDIAQUAY_SEARCH_MSG_FAILED, code);
  }
}

}  // namespace

int MEDIAQUAY_SFOpenSrchFile(int64_t* handle, const char* devIDNO, int, int fileAttr) {
  if (!handle || !devIDNO) return 1;
  auto search = std::make_shared<Search>();
  search->devIDNO = devIDNO;
  search->fileAttr = fileAttr;
  *handle = Searches().Add(search);
  return 0;
}

int MEDIAQUAY_SFSetSearchMsgCB(int64_t handle, void* context, MEDIAQUAY_SearchMsgCB callback) {
  std::shared_ptr<Search> search = Searches().Find(handle);
  if (!search) return 1;
  search->onMsg.Set(context, callback);
  return 0;
}

int MEDIAQUAY_SFSetSearchFileCB(int64_t handle, void* context, MEDIAQUAY_SearchFileCB callback) {
  std::shared_ptr<Search> search = Searches().Find(handle);
  if (!search) return 1;
  search->onFile.Set(context, callback);
  return 0;
}

int MEDIAQUAY_SFStartSearchFile(int64_t handle, int year, int month, int day, int recType, int channel,
                                int beginSecond, int endSecond, int) {
  std::shared_ptr<Search> search = Searches().Find(handle);
  if (!search) return 1;
  // Value-initialised, so fields not set below go out as zero in the raw bytes of the request.
  RecWireSearch request{};
  RecWireSetText(request.szDevIDNO, sizeof(request.szDevIDNO), search->devIDNO);
  request.fileAttr = search->fileAttr;
  request.year = year < 1000 ? year + 2000 : year;  // a year counted from 2000 is taken too
  request.month = month;
  request.day = day;
  request.recType = recType;
  request.channel = channel;
  request.beginSecond = beginSecond;
  request.endSecond = endSecond;
  const MEDIAQUAY_DIR_SVR svr = MEDIAQUAY_GetDirSvr();
  // The thread keeps the search alive, so that a callback may close it.
  bool started = search->call.Start(
      svr.ip, svr.port, RECWIRE_SEARCH, std::string(reinterpret_cast<char*>(&request), sizeof(request)),
      [search](const RecWireMsg& msg) { return OnReply(search.get(), msg); },
      [search](int code) { OnEnd(search.get(), code); });
  return started ? 0 : 1;
}

int MEDIAQUAY_SFStopSearchFile(int64_t handle) {
  std::shared_ptr<Search> search = Searches().Find(handle);
  if (!search) return 1;
  search->call.Stop();
  return 0;
}

int MEDIAQUAY_SFCloseSearchFile(int64_t handle) {
  // The handle leaves the table first, while this pointer keeps the search alive until Stop has
  // returned.
  std::shared_ptr<Search> search = Searches().Remove(handle);
  if (!search) return 1;
  search->call.Stop();
  return 0;
}

void MediaquayCloseAllSearches() { Searches().CloseAll(); }
