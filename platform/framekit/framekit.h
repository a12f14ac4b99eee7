// framekit: the local recording writer. A recording file is a 16-byte file head ("NFKR",
// version, length of the stream head), the stream head, then one record per frame: type,
// payload length (32-bit each), timestamp (64-bit), payload; little-endian.
#pragma once

#include <cstdint>

#include "platform/win/WinTypes.h"

typedef struct FRAMEKIT_LIB_TAG* FRAMEKIT_HANDLE;
typedef struct FRAMEKIT_DEC_TAG* FRAMEKIT_DEC_HANDLE;
typedef struct FRAMEKIT_WRITER_TAG* FRAMEKIT_WRITER;

#define FRAMEKIT_FILE_MAGIC 0x524B464Eu  // "NFKR"
#define FRAMEKIT_FILE_VERSION 1u
#define FRAMEKIT_FILE_HEAD_LEN 16
#define FRAMEKIT_FRAME_HEAD_LEN 16
// Longest stream head and frame a writer takes.
#define FRAMEKIT_MAX_HEAD (64 * 1024)
#define FRAMEKIT_MAX_FRAME (8 * 1024 * 1024)

FRAMEKIT_HANDLE FRAMEKIT_Initialize(int flags);
// 0 for the handle Initialize gave; nonzero for null or an unknown one.
int FRAMEKIT_UnInitialize(FRAMEKIT_HANDLE handle);

// The decoder of the recorders' streams; never null.
FRAMEKIT_DEC_HANDLE FRAMEKIT_GetDecHandle();

// Creates (truncates) the file; *writer stays null when it cannot be opened. 0 on success.
int FRAMEKIT_OpenWriter(FRAMEKIT_DEC_HANDLE dec, FRAMEKIT_WRITER* writer, const char* path);
// The stream head goes ahead of the first frame; once a frame is written it is refused.
int FRAMEKIT_SetFileHead(FRAMEKIT_WRITER writer, const char* head, int length);
// 0 when the whole record is in the file; the two outputs (may be null) get the frame's
// offset in the file and the frames written so far.
int FRAMEKIT_WriteFrame(FRAMEKIT_WRITER writer, const char* data, int length, int type,
                        int64_t timestamp, int64_t* fileOffset, int* frameCount);
// Flushes and closes; the handle is gone afterwards. 0 when everything reached the file.
int FRAMEKIT_CloseWriter(FRAMEKIT_WRITER writer);

// The local file name of a recording: "CH<channel>_<begin>_<end>_<type>.nfk", dates as
// YYYYMMDDhhmmss. 0 on success; name holds at least `size` characters (260).
int FRAMEKIT_MakeRecName(FRAMEKIT_DEC_HANDLE dec, const SYSTEMTIME& begin, const SYSTEMTIME& end,
                         int channel, int fileType, char* name, int size = 260);
