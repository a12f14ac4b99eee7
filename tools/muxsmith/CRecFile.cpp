/*
 * Turns cache records into calls on one muxcore writer. Open creates the writer, a stream header
 * record then declares the video and audio streams, and frame records are passed on by kind. Close
 * gives the writer up, and the destructor calls it as well.
 */
#include "tools/muxsmith/CRecFile.h"

#include <cstring>
#include <exception>

#include "tools/muxsmith/LogPrint.h"

namespace {

uint32_t HeaderValue(const uint8_t* header, uint32_t offset) {
  uint32_t value = 0;
  // Copied bytewise, since the header bytes need not be aligned for a 32-bit read.
  std::memcpy(&value, header + offset, sizeof value);  // little endian, as recorded
  return value;
}

}  // namespace

bool CRecFile::Open(const std::string& path) {
  // An output still open is closed first, so that its writer is not lost when m_writer is
  // replaced.
  if (IsOpen()) Close();
  m_writer = muxcore_writer_open(path.c_str());
  if (m_writer == nullptr) return false;
  m_path = path;
  return true;
}

void CRecFile::SetMsgNotify(void* user, muxcore_msg_notify notify) {
  // Without a writer the request is dropped, so this must follow Open.
  if (m_writer != nullptr) muxcore_writer_set_msg_notify(m_writer, user, notify);
}

// Does not test the writer itself; WriteFrame does so before calling it.
bool CRecFile::InitHeader(const uint8_t* payload, uint32_t length) {
  // A shorter payload cannot be a stream header; its values would be stale buffer bytes.
  if (payload == nullptr || length < StreamHeaderLayout::kSize) return false;
  std::memcpy(m_header, payload, StreamHeaderLayout::kSize);
  using L = StreamHeaderLayout;
  muxcore_writer_init_video(m_writer, HeaderValue(m_header, L::kVideoCodec), 0, 0,
                            HeaderValue(m_header, L::kVideoFps));
  muxcore_writer_init_audio(m_writer, HeaderValue(m_header, L::kAudioCodec),
                            HeaderValue(m_header, L::kAudioSampleRate),
                            HeaderValue(m_header, L::kAudioChannels),
                            HeaderValue(m_header, L::kAudioBitsPerSample));
  return true;
}

bool CRecFile::WriteFrame(const uint8_t* payload, uint32_t length, uint32_t kind, uint64_t pts) {
  if (!IsOpen()) return false;
  try {
    // Kinds 1 and 2 are compared whole, before the masking below, which would turn both into 0.
    if (kind == kFrameFileHead) return false;
    if (kind == kFrameStreamHeader) {
      if (!InitHeader(payload, length)) return false;
      ConsoleWrite(L"CRecFile::WriteFrame: InitHeader ok\r\n");
      return true;
    }
    // Clears the low 8 bits: 0x63643105 becomes 0x63643100 and is written as video without the key
    // flag.
    switch (kind & ~0xFFu) {
      case kFrameVideoKey:
      case kFrameVideo:
        return muxcore_writer_write_video(m_writer, payload, length, pts,
                                          (kind & ~0xFFu) == kFrameVideoKey ? 1 : 0) == 0;
      case kFrameAudio:
        return muxcore_writer_write_audio(m_writer, payload, length, pts) == 0;
      case kFrameSkipped:
        return false;
      default:
        ConsoleWrite(L"CRecFile::WriteFrame: Not valid frame(%d)\r\n", static_cast<int32_t>(kind));
        return false;
    }
  } catch (const std::exception&) {
    return false;
  }
}

void CRecFile::Close() {
  if (IsOpen()) muxcore_writer_close(&m_writer);
  // A later Close, such as the destructor's, then finds no writer and does nothing.
  m_writer = nullptr;
}
