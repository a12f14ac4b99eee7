/*
 * Puts a plain function interface over MuxcoreWriter, with an opaque struct that owns the object.
 * The functions between open and close check the handle through muxcore_writer_is_open and then
 * forward the call, so a null handle gives -1 or, in the notify setter, no effect. A writer
 * obtained from open must end with close, which frees both objects whatever the result.
 */
#include "platform/muxcore/muxcore.h"

#include "platform/muxcore/MuxcoreWriter.h"

using muxcore::MuxcoreWriter;

struct muxcore_writer {
  MuxcoreWriter* writer;
};

muxcore_writer* muxcore_writer_open(const char* path) {
  // An empty path would otherwise create a file named just ".part".
  if (path == nullptr || *path == '\0') return nullptr;
  MuxcoreWriter* writer = MuxcoreWriter::Open(path);
  return writer != nullptr ? new muxcore_writer{writer} : nullptr;
}

// Zero means open, the reverse of a truth value, so callers must compare with 0.
int muxcore_writer_is_open(muxcore_writer* handle) {
  return handle != nullptr && handle->writer != nullptr ? 0 : -1;
}

void muxcore_writer_set_msg_notify(muxcore_writer* handle, void* user, muxcore_msg_notify notify) {
  if (muxcore_writer_is_open(handle) == 0) handle->writer->SetNotify(user, notify);
}

int muxcore_writer_init_video(muxcore_writer* handle, uint32_t codec, uint32_t width, uint32_t height,
                              uint32_t fps) {
  if (muxcore_writer_is_open(handle) != 0) return -1;
  return handle->writer->InitVideo(codec, width, height, fps);
}

int muxcore_writer_init_audio(muxcore_writer* handle, uint32_t codec, uint32_t sampleRate,
                              uint32_t channels, uint32_t /*bitsPerSample: AAC carries none*/) {
  if (muxcore_writer_is_open(handle) != 0) return -1;
  return handle->writer->InitAudio(codec, sampleRate, channels);
}

int muxcore_writer_write_video(muxcore_writer* handle, const void* data, uint32_t length, uint64_t pts,
                               int keyFrame) {
  if (muxcore_writer_is_open(handle) != 0) return -1;
  return handle->writer->WriteVideo(static_cast<const uint8_t*>(data), length, pts, keyFrame != 0);
}

int muxcore_writer_write_audio(muxcore_writer* handle, const void* data, uint32_t length, uint64_t pts) {
  if (muxcore_writer_is_open(handle) != 0) return -1;
  return handle->writer->WriteAudio(static_cast<const uint8_t*>(data), length, pts);
}

int muxcore_writer_close(muxcore_writer** handle) {
  if (handle == nullptr || *handle == nullptr) return -1;
  int result = -1;
  if ((*handle)->writer != nullptr) {
    result = (*handle)->writer->Close();
    // Close has already released the libavformat context, so the destructor leaves the renamed
    // file alone.
    delete (*handle)->writer;
  }
  delete *handle;
  *handle = nullptr;
  return result;
}
