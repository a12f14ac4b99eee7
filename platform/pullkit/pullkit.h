// pullkit: downloads of recordings from devices through the recorder network: a whole file
// from a byte offset (RD calls) or a time range by remote playback (RP calls).
#pragma once

#include <cstdint>
#include <string>

#include "platform/netwire/RecFileInfo.h"

int PULLKIT_Initialize(int gatewayAddrFromDB, int devTypeFromDB);
// The last UnInitialize closes every handle still open.
int PULLKIT_UnInitialize();
// Management request of the server-directed download; nothing is managed yet: 0.
int PULLKIT_ManageDown(void* server, intptr_t param1, intptr_t param2);

// The recorder network's address; until it is set, the directory server of mediaquay.
int PULLKIT_SetDevSvr(const char* ip, uint16_t port);

// Messages: 0 data is flowing (once, with the first data), -3 finished (parameter 0),
// -1 failed (parameter: GPS_ERR_* code of platform/recwire/RecWire.h).
#define PULLKIT_MSG_DATA 0
#define PULLKIT_MSG_FAILED (-1)
#define PULLKIT_MSG_FINISHED (-3)
typedef void (*PULLKIT_MsgCB)(int msg, int param, void* context);
// One block of the file at its file offset.
typedef void (*PULLKIT_DownDataCB)(const char* data, int length, int64_t offset, int reserved, void* context);
// Type 2 the 120-byte stream header, then frames (tools/muxsmith/CRecFile.h FrameKind) with
// their time in microseconds since 1970.
typedef void (*PULLKIT_PlayDataCB)(int reserved, const char* data, int length, int type, int64_t timestamp,
                                   void* context);

// Callbacks run on the library's threads; once Stop or Close has returned, none runs any
// more: they wait for a callback in flight, so the caller must not hold a lock there that
// its callbacks take. A callback may stop or close its own handle. Results: 0 success.
int PULLKIT_RDOpenRecDown(int64_t* handle);
int PULLKIT_RDSetDownMsgCB(int64_t handle, void* context, PULLKIT_MsgCB callback);
int PULLKIT_RDSetDownDataCB(int64_t handle, void* context, PULLKIT_DownDataCB callback);
int PULLKIT_RDStartDown(int64_t handle, const char* devIDNO, const char* devFile, int kind, int64_t offset,
                        int reserved);
int PULLKIT_RDStartDown(int64_t handle, const char* devIDNO, const RecFileInfo* file, int kind, int64_t offset,
                        int reserved);
int PULLKIT_RDStopDown(int64_t handle);
int PULLKIT_RDCloseDown(int64_t handle);

int PULLKIT_RPOpenRecPlay(int64_t* handle);
int PULLKIT_RPSetPlayMsgCB(int64_t handle, void* context, PULLKIT_MsgCB callback);
int PULLKIT_RPSetPlayDataCB(int64_t handle, void* context, PULLKIT_PlayDataCB callback);
// The whole recording.
int PULLKIT_RPStartPlay(int64_t handle, const char* devIDNO, const RecFileInfo* file);
// Milliseconds after the recording's begin; the device is the record's DevIDNO.
int PULLKIT_RPStartPlayEx(int64_t handle, const RecFileInfo* file, int64_t startMs, uint32_t endMs, uint32_t option);
int PULLKIT_RPStopPlay(int64_t handle);
int PULLKIT_RPClosePlay(int64_t handle);
