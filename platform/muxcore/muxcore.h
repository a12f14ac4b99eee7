// muxcore: writes frames of one recording into an MP4 container. The file is written as
// "<path>.part" and renamed to the path only on a good close, so that a file of the final
// name is always complete. Timestamps are microseconds; every call is made on one thread.
#pragma once

#include <cstdint>

struct muxcore_writer;

// Codec codes of the stream header.
enum : uint32_t {
  MUXCORE_VIDEO_NONE = 0,
  MUXCORE_VIDEO_H264 = 1,  // Annex B byte stream, parameter sets in front of key frames
  MUXCORE_VIDEO_H265 = 2,
};
enum : uint32_t {
  MUXCORE_AUDIO_NONE = 0,
  MUXCORE_AUDIO_AAC = 1,  // AAC-LC, raw or with ADTS headers
};

// Notification codes.
enum : int {
  // The writer got frames before any stream was declared (a run that started behind the
  // stream header): it wants the input again from its first record.
  MUXCORE_MSG_REWIND = 4,
};

typedef void (*muxcore_msg_notify)(void* user, int code, int64_t value1, int64_t value2);

// A writer of "<path>.part"; null when that file cannot be created.
muxcore_writer* muxcore_writer_open(const char* path);
// 0 while the writer is open.
int muxcore_writer_is_open(muxcore_writer* writer);
void muxcore_writer_set_msg_notify(muxcore_writer* writer, void* user, muxcore_msg_notify notify);

// Declare the streams; 0 when accepted. A width, height or frame rate of 0 is taken from the
// stream. Declaring a stream again with the same values is accepted and changes nothing.
int muxcore_writer_init_video(muxcore_writer* writer, uint32_t codec, uint32_t width, uint32_t height,
                              uint32_t fps);
int muxcore_writer_init_audio(muxcore_writer* writer, uint32_t codec, uint32_t sampleRate,
                              uint32_t channels, uint32_t bitsPerSample);

// 0 when the frame went into the container. Video before the first key frame, and audio
// before the container has begun, are dropped (nonzero).
int muxcore_writer_write_video(muxcore_writer* writer, const void* data, uint32_t length, uint64_t pts,
                               int keyFrame);
int muxcore_writer_write_audio(muxcore_writer* writer, const void* data, uint32_t length, uint64_t pts);

// Finishes the container and frees the writer; *writer becomes null. 0 when the file was
// complete and now has its final name; otherwise the ".part" file is removed.
int muxcore_writer_close(muxcore_writer** writer);
