// mediaquay: searches of a recorder's files for one day, file attribute, record type,
// channel and second window, answered by the recorder network (testbed/simrec on loopback).
#pragma once

#include <cstdint>
#include <string>

#include "platform/netwire/RecFileInfo.h"

int MEDIAQUAY_Initialize(int flags);
// The last UnInitialize closes every search still open.
int MEDIAQUAY_UnInitialize();

// The directory server that answers searches, and the login session they carry; the login
// link sets both after every successful login.
int MEDIAQUAY_SetDirSvr(const char* ip, uint16_t port);
int MEDIAQUAY_SetSession(const char* session);
struct MEDIAQUAY_DIR_SVR {
  std::string ip;
  uint16_t port = 0;
  std::string session;
};
MEDIAQUAY_DIR_SVR MEDIAQUAY_GetDirSvr();

// Search messages: 3 finished (parameter: files found), 1 failed (parameter: error code).
#define MEDIAQUAY_SEARCH_MSG_FAILED 1
#define MEDIAQUAY_SEARCH_MSG_FINISHED 3
typedef void (*MEDIAQUAY_SearchMsgCB)(int msg, int param, void* context);
// Once per found file, before the finished message.
typedef void (*MEDIAQUAY_SearchFileCB)(const RecFileInfo* file, void* context);

// Callbacks run on the library's threads; once Stop or Close has returned, none runs any
// more: they wait for a callback in flight, so the caller must not hold a lock there that
// its callbacks take. A callback may stop or close its own search. Results: 0 success.
int MEDIAQUAY_SFOpenSrchFile(int64_t* handle, const char* devIDNO, int flags, int fileAttr);
int MEDIAQUAY_SFSetSearchMsgCB(int64_t handle, void* context, MEDIAQUAY_SearchMsgCB callback);
int MEDIAQUAY_SFSetSearchFileCB(int64_t handle, void* context, MEDIAQUAY_SearchFileCB callback);
int MEDIAQUAY_SFStartSearchFile(int64_t handle, int year, int month, int day, int recType, int channel,
                                int beginSecond, int endSecond, int reserved);
int MEDIAQUAY_SFStopSearchFile(int64_t handle);
int MEDIAQUAY_SFCloseSearchFile(int64_t handle);
