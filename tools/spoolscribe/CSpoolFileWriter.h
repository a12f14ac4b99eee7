// The destination file of the writer program: a buffered writer that knows how many bytes
// have reached the disk, so that the progress it reports is never ahead of the file.
#pragma once

#include <cstdint>

#include "foundation/CBufferCacheFile.h"

class CSpoolFileWriter : public CBufferCacheFileWriter {
 public:
  static constexpr uint64_t kBufferSize = 0x400000;

  CSpoolFileWriter() : CBufferCacheFileWriter(kBufferSize) {}
  ~CSpoolFileWriter() override { CSpoolFileWriter::Close(); }

  // Moves the file pointer; what is on disk up to there counts as written.
  bool Seek(int64_t offset, DWORD moveMethod) override;
  // Refused, with nothing taken, once a write-out has failed: the file was cut back to the
  // last written byte, and data behind the lost bytes would land at the wrong offset.
  bool Write(const void* data, uint32_t count, uint32_t* written) override;

  // Bytes of the file up to the last successful flush to disk.
  uint64_t GetWrittenBytes() const { return m_written; }
  bool HasFailed() const { return m_failed; }

 protected:
  bool WriteBuffer() override;
  void OnFlushed() override;

 private:
  uint64_t m_written = 0;
  bool m_failed = false;
};
