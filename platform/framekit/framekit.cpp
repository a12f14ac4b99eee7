/*
 * Writes recording files through stdio and builds their file names. A writer goes from open to an
 * optional stream head, then frames, then close; the first frame writes an empty head when none
 * was set. Every byte goes through one helper that keeps the running size and a failure mark, and
 * frame offsets come from that size. Library handles live in a locked set, but writers have no
 * lock, so calls on one writer must not overlap.
 */
#include "platform/framekit/framekit.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

struct FRAMEKIT_LIB_TAG {
  int flags = 0;
};

struct FRAMEKIT_DEC_TAG {
  int version = FRAMEKIT_FILE_VERSION;
};

struct FRAMEKIT_WRITER_TAG {
  FILE* file = nullptr;
  bool started = false;  // the file head is written
  bool failed = false;
  int frames = 0;
  // Counts the bytes accepted so far, which is also the offset where the next record starts.
  int64_t size = 0;
};

namespace {

std::mutex g_lock;
std::set<FRAMEKIT_HANDLE> g_handles;

// Stores the lowest byte first whatever the byte order of the machine: the value 0x0102 in 4 bytes
// becomes 02 01 00 00.
void PutLe(uint8_t* to, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) to[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A short write sets the failure mark for good, since the file may now end in a partial record and
// later offsets would be wrong.
bool WriteAll(FRAMEKIT_WRITER w, const void* data, size_t length) {
  if (length && fwrite(data, 1, length, w->file) != length) w->failed = true;
  if (!w->failed) w->size += static_cast<int64_t>(length);
  return !w->failed;
}

bool WriteFileHead(FRAMEKIT_WRITER w, const char* head, int length) {
  uint8_t raw[FRAMEKIT_FILE_HEAD_LEN] = {};
  PutLe(raw, FRAMEKIT_FILE_MAGIC, 4);
  PutLe(raw + 4, FRAMEKIT_FILE_VERSION, 4);
  PutLe(raw + 8, static_cast<uint32_t>(length), 4);
  // Set before the write, so a head that fails halfway is not written a second time behind the
  // partial one.
  w->started = true;
  return WriteAll(w, raw, sizeof raw) && WriteAll(w, head, static_cast<size_t>(length));
}

}  // namespace

FRAMEKIT_HANDLE FRAMEKIT_Initialize(int flags) {
  auto* lib = new FRAMEKIT_LIB_TAG{flags};
  std::lock_guard<std::mutex> hold(g_lock);
  g_handles.insert(lib);
  return lib;
}

int FRAMEKIT_UnInitialize(FRAMEKIT_HANDLE handle) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // Erasing from the set decides who may delete: of two calls with the same handle only one
    // finds it, and the other gets 1.
    if (!handle || g_handles.erase(handle) == 0) return 1;
  }
  delete handle;
  return 0;
}

FRAMEKIT_DEC_HANDLE FRAMEKIT_GetDecHandle() {
  // One static object shared by all callers; it must not be deleted.
  static FRAMEKIT_DEC_TAG dec;
  return &dec;
}

int FRAMEKIT_OpenWriter(FRAMEKIT_DEC_HANDLE dec, FRAMEKIT_WRITER* writer, const char* path) {
  if (!writer) return 1;
  *writer = nullptr;
  if (!dec || !path || !*path) return 1;
  FILE* file = fopen(path, "wb");
  if (!file) return 1;
  *writer = new FRAMEKIT_WRITER_TAG;
  (*writer)->file = file;
  return 0;
}

int FRAMEKIT_SetFileHead(FRAMEKIT_WRITER writer, const char* head, int length) {
  if (!writer || writer->started || length < 0 || length > FRAMEKIT_MAX_HEAD ||
      (length && !head))
    return 1;
  return WriteFileHead(writer, head, length) ? 0 : 1;
}

int FRAMEKIT_WriteFrame(FRAMEKIT_WRITER writer, const char* data, int length, int type,
                        int64_t timestamp, int64_t* fileOffset, int* frameCount) {
  if (!writer || writer->failed || length < 0 || length > FRAMEKIT_MAX_FRAME ||
      (length && !data))
    return 1;
  if (!writer->started && !WriteFileHead(writer, nullptr, 0)) return 1;
  // Taken after the head is surely written. With no stream head the first frame is at 16; if its
  // payload is 100 bytes, the next is at 16 + 16 + 100 = 132.
  const int64_t offset = writer->size;
  uint8_t raw[FRAMEKIT_FRAME_HEAD_LEN];
  PutLe(raw, static_cast<uint32_t>(type), 4);
  PutLe(raw + 4, static_cast<uint32_t>(length), 4);
  PutLe(raw + 8, static_cast<uint64_t>(timestamp), 8);
  if (!WriteAll(writer, raw, sizeof raw) || !WriteAll(writer, data, static_cast<size_t>(length)))
    return 1;
  ++writer->frames;
  if (fileOffset) *fileOffset = offset;
  if (frameCount) *frameCount = writer->frames;
  return 0;
}

int FRAMEKIT_CloseWriter(FRAMEKIT_WRITER writer) {
  if (!writer) return 1;
  // stdio buffers the writes, so a full disk may show only at this flush or at the close below;
  // both results count, and the file is closed even after an earlier failure.
  bool ok = !writer->failed && fflush(writer->file) == 0;
  if (fclose(writer->file) != 0) ok = false;
  delete writer;
  return ok ? 0 : 1;
}

int FRAMEKIT_MakeRecName(FRAMEKIT_DEC_HANDLE dec, const SYSTEMTIME& begin, const SYSTEMTIME& end,
                         int channel, int fileType, char* name, int size) {
  if (!dec || !name || size <= 0) return 1;
  const int n = snprintf(name, static_cast<size_t>(size),
                         "CH%02d_%04u%02u%02u%02u%02u%02u_%04u%02u%02u%02u%02u%02u_%d.nfk", channel,
                         begin.wYear, begin.wMonth, begin.wDay, begin.wHour, begin.wMinute,
                         begin.wSecond, end.wYear, end.wMonth, end.wDay, end.wHour, end.wMinute,
                         end.wSecond, fileType);
  // snprintf returns the length the full name needs, so n >= size means it was cut. Channel 1 with
  // a one-digit type and four-digit years needs 40 characters: a size of 40 is refused, 41 is
  // enough.
  return n > 0 && n < size ? 0 : 1;
}
