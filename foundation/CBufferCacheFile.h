// Buffered cache-file writer and reader.
#pragma once

#include <memory>

#include "foundation/CCacheFile.h"

// Collects writes in a buffer of the capacity given and writes it out in one piece.
class CBufferCacheFileWriter : public CCacheFileWriter {
 public:
  explicit CBufferCacheFileWriter(uint64_t capacity) : m_capacity(capacity) {}
  // A writer still open is flushed and closed, so that nothing buffered is lost.
  ~CBufferCacheFileWriter() override;

  bool Close() override;
  // Moves the file pointer; bytes still buffered are dropped.
  bool Seek(int64_t offset, DWORD moveMethod) override;
  // File pointer plus the bytes buffered.
  bool Tell(uint64_t* position) override;
  // Buffers the bytes, writing the buffer out (unsynced) first when they do not fit; false
  // when they are larger than the buffer, or the file is not open or unusable.
  bool Write(const void* data, uint32_t count, uint32_t* written) override;
  // Writes the buffer out and forces it to disk, then OnFlushed; false when not open, when
  // buffered bytes could not be written, or when the disk flush fails.
  bool Flush() override;

 protected:
  // Writes the buffered bytes, retrying a failed write 5 times 100 ms apart, and empties the
  // buffer. When they cannot all be written the file is cut back to where they began, so it
  // ends on a boundary the caller chose; false then. A file that cannot even be cut back is
  // unusable: every later Write is refused, so that nothing follows the partial data.
  virtual bool WriteBuffer();
  virtual void OnFlushed() {}

  std::unique_ptr<uint8_t[]> m_buffer;
  uint64_t m_count = 0;
  const uint64_t m_capacity;
  bool m_unusable = false;
};

// Reads the file through a buffer of the capacity given.
class CBufferCacheFileReader : public CCacheFileReader {
 public:
  explicit CBufferCacheFileReader(uint64_t capacity) : m_capacity(capacity) {}

  bool Close() override;
  // Moves the file pointer and empties the buffer.
  bool Seek(int64_t offset, DWORD moveMethod) override;
  // Position of the next byte a read hands out.
  bool Tell(uint64_t* position) override;
  // Without an output count: exactly count bytes or nothing consumed. With one: whatever is
  // there, up to count. A count above the capacity reads past the buffer.
  bool Read(void* buffer, uint32_t count, uint32_t* read) override;

 protected:
  // Tops the buffer up from the file once when fewer than count bytes are there; true when
  // count bytes are there now. count must not exceed the capacity.
  bool Fill(uint64_t count);
  const uint8_t* Available() const { return m_buffer.get() + m_offset; }
  void Consume(uint64_t count);

  std::unique_ptr<uint8_t[]> m_buffer;
  uint64_t m_offset = 0;
  uint64_t m_available = 0;
  const uint64_t m_capacity;
};
