// filerelay: sends recordings this server has stored to a platform client, on the client
// connection that asked for them.
//
// What may be sent: only regular files under a storage folder of this server, that is the
// "gStorage" folder of a mapped drive (platform/win/DriveMap.h). The peer names the file as
// "X:\gStorage\..." (or with "/"); the name is mapped to the drive's folder, resolved with
// every link and ".." taken out, and refused unless it still lies under that drive's
// gStorage folder. Anything else is refused at allocation.
//
// The transfer: once the service has answered the request, the file's bytes go raw over
// the connection, from the offset for the length (0: to the end) of a file download, the
// whole file for a playback download; then the handle is freed and the finish callback,
// when one is registered, learns whether every byte was queued. At most 64 transfers run
// at a time; StopWork ends them all and waits for their threads.
#pragma once

#include <cstdint>
#include <string>

#include "platform/portgate/PortgateTypes.h"
#include "platform/win/WinTypes.h"

typedef struct FILERELAY_DOWN_TAG* FILERELAY_HANDLE;

enum {
  FILERELAY_OK = 0,
  FILERELAY_ERR_STOPPED = 1,  // the work is not started
  FILERELAY_ERR_BUSY = 2,     // too many transfers
  FILERELAY_ERR_PATH = 3,     // not a stored file of this server
  FILERELAY_ERR_PARAM = 4,
};

// What the finish callback of a playback download receives; valid during the call.
struct FILERELAY_FINISH_INFO {
  int32_t nUserID;
  int32_t nFinished;
  const char* pszDevIDNO;
  const char* pszParam1;
  const char* pszParam2;
  const char* pszParam3;
  const char* pszParam4;
  const SYSTEMTIME* pTime;  // null: now
};
typedef void (*FILERELAY_FINISH_CB)(const FILERELAY_FINISH_INFO* info, void* context);

int FILERELAY_Initialize();
int FILERELAY_UnInitialize();  // stops the work
int FILERELAY_StartWork();
int FILERELAY_StopWork();

int FILERELAY_AllocFileDown(FILERELAY_HANDLE* out, const char* file, int reserved,
                            uint32_t offset, uint32_t length);
int FILERELAY_AllocRecDown(FILERELAY_HANDLE* out, const char* file, int userId,
                           const char* devIdno);
int FILERELAY_RegFinishCB(FILERELAY_HANDLE handle, FILERELAY_FINISH_CB callback, void* context);
// Start the transfer on the connection; the handle belongs to the library from here on.
int FILERELAY_RunFileDown(FILERELAY_HANDLE handle, PORTGATE_CONN conn);
int FILERELAY_RunRecDown(FILERELAY_HANDLE handle, PORTGATE_CONN conn);
// Frees an allocated handle that is never run.
int FILERELAY_FreeDown(FILERELAY_HANDLE handle);

// The local file a peer's name stands for, or empty when it is not a stored file.
std::string FILERELAY_ResolveStoredFile(const char* name);
