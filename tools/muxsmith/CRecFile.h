// The converter's output: one container file written through muxcore.
#pragma once

#include <cstdint>
#include <string>

#include "platform/muxcore/muxcore.h"

// The recording library's 120-byte stream header, as far as the converter reads it: unsigned
// 32-bit values at these offsets.
struct StreamHeaderLayout {
  static constexpr uint32_t kSize = 120;
  static constexpr uint32_t kVideoFps = 32;
  static constexpr uint32_t kAudioCodec = 36;
  static constexpr uint32_t kAudioSampleRate = 40;
  static constexpr uint32_t kAudioChannels = 44;
  static constexpr uint32_t kAudioBitsPerSample = 48;
  static constexpr uint32_t kVideoCodec = 56;
};

// Record kinds of the frame cache file; the low 8 bits of a frame kind are not looked at.
enum FrameKind : uint32_t {
  kFrameFileHead = 1,
  kFrameStreamHeader = 2,
  kFrameVideoKey = 0x63643000,
  kFrameVideo = 0x63643100,
  kFrameAudio = 0x63643200,
  kFrameSkipped = 0x63643900,
};

class CRecFile {
 public:
  CRecFile() = default;
  ~CRecFile() { Close(); }
  CRecFile(const CRecFile&) = delete;
  CRecFile& operator=(const CRecFile&) = delete;

  // Opens the output anew (UTF-8 path); false when muxcore cannot create it.
  bool Open(const std::string& path);
  bool IsOpen() const { return m_writer != nullptr && muxcore_writer_is_open(m_writer) == 0; }
  void SetMsgNotify(void* user, muxcore_msg_notify notify);
  // Declares the streams from a stream header; false for a header shorter than 120 bytes.
  bool InitHeader(const uint8_t* payload, uint32_t length);
  // True when the record went into the container.
  bool WriteFrame(const uint8_t* payload, uint32_t length, uint32_t kind, uint64_t pts);
  void Close();

 private:
  muxcore_writer* m_writer = nullptr;
  uint8_t m_header[StreamHeaderLayout::kSize] = {};
  std::string m_path;
};
