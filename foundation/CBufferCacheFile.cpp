/*
 * Puts a memory buffer between callers and the plain file classes. The writer gathers bytes and
 * passes them down when the next write does not fit, on a flush or on closing; the reader tops its
 * buffer up from the file and hands bytes out from the front. The real file pointer is therefore
 * behind the caller's position when writing and ahead of it when reading, and Tell corrects for
 * that. Calls qualified with the base class reach the file itself, past the buffering overrides.
 */
#include "foundation/CBufferCacheFile.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "foundation/CFileLogger.h"
#include "foundation/xTextConvert.h"

namespace {
// Counts failures in a row, not in total. Five of them end the attempt after four pauses of 100
// ms, during which the lock stays held.
constexpr int kWriteAttempts = 5;
constexpr useconds_t kWriteRetryUs = 100000;
}  // namespace

// Has to happen here: the base destructor only closes the descriptor, and by then the buffer is
// gone.
CBufferCacheFileWriter::~CBufferCacheFileWriter() { CBufferCacheFileWriter::Close(); }

bool CBufferCacheFileWriter::Close() {
  CacheLockHolder hold(&m_lock);
  // The base Close calls the virtual Flush, which comes back to this class and writes the buffer
  // out. The buffer may therefore be released only afterwards.
  bool closed = CCacheFileWriter::Close();
  m_buffer.reset();
  m_count = 0;
  return closed;
}

bool CBufferCacheFileWriter::Seek(int64_t offset, DWORD moveMethod) {
  CacheLockHolder hold(&m_lock);
  if (!CCacheFileWriter::Seek(offset, moveMethod)) return false;
  // Reached only after a successful move, so a failed Seek keeps the buffered bytes.
  m_count = 0;
  return true;
}

bool CBufferCacheFileWriter::Tell(uint64_t* position) {
  CacheLockHolder hold(&m_lock);
  uint64_t at = 0;
  if (!CCacheFileWriter::Tell(&at)) return false;
  if (position != nullptr) *position = at + m_count;
  return true;
}

bool CBufferCacheFileWriter::Write(const void* data, uint32_t count, uint32_t* written) {
  CacheLockHolder hold(&m_lock);
  if (written != nullptr) *written = 0;
  if (m_fd < 0 || m_unusable) return false;
  // A full buffer goes to the file without a sync: the owner syncs when it records how
  // far the file is (Flush), so progress is never ahead of the disk at a fraction of the cost.
  if (m_count + count > m_capacity) WriteBuffer();
  // After WriteBuffer m_count is 0, so the size test now fails only for data larger than the whole
  // buffer. With a capacity of 100 and 80 bytes buffered, a write of 30 sends the 80 out and
  // buffers the 30.
  if (m_count + count > m_capacity || m_unusable) return false;
  if (!m_buffer) m_buffer = std::make_unique<uint8_t[]>(m_capacity);
  memcpy(m_buffer.get() + m_count, data, count);
  m_count += count;
  if (written != nullptr) *written = count;
  return true;
}

bool CBufferCacheFileWriter::Flush() {
  CacheLockHolder hold(&m_lock);
  if (m_fd < 0) return false;
  if (!WriteBuffer() || !CCacheFileWriter::Flush()) return false;
  // Runs with the lock still held, and only once the bytes are both written and synced.
  OnFlushed();
  return true;
}

bool CBufferCacheFileWriter::WriteBuffer() {
  CacheLockHolder hold(&m_lock);
  if (m_count == 0) return true;
  uint64_t start = 0;
  // Taken before the first write, since the pointer moves with each piece; both the cut-back and
  // the range sync need the starting point.
  bool haveStart = CCacheFileWriter::Tell(&start);
  uint64_t done = 0;
  // A short write counts as progress: done advances, the failure count starts again and the loop
  // sends the rest.
  for (int failures = 0; done < m_count && failures < kWriteAttempts;) {
    uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(m_count - done, 0x40000000));
    uint32_t n = 0;
    if (CCacheFileWriter::Write(m_buffer.get() + done, piece, &n)) {
      done += n;
      failures = 0;
    } else if (++failures < kWriteAttempts) {
      usleep(kWriteRetryUs);
    }
  }
  const bool complete = done == m_count;
  const uint64_t buffered = m_count;
  // The buffer is emptied on failure too, so bytes that could not be written are not tried again
  // by a later call.
  m_count = 0;
  if (complete) {
    // The disk starts on these bytes now, so the owner's next sync finds little left to do
    // and the transfer does not stand still while it waits.
    if (haveStart) sync_file_range(m_fd, static_cast<off_t>(start), static_cast<off_t>(done), SYNC_FILE_RANGE_WRITE);
    return true;
  }
  // If the buffer began at 5000 and 300 of its 1000 bytes got out, the file is cut back to 5000.
  // Without a known start there is nothing to cut back to.
  if (!haveStart || !CCacheFileWriter::Truncate(start)) m_unusable = true;
  GetFileLogger()->WriteLog(2, "CBufferCacheFileWriter::WriteBuffer: %llu buffered bytes not written to %s, %s",
                            static_cast<unsigned long long>(buffered), xWideToUtf8(m_path).c_str(),
                            m_unusable ? "file unusable, writing stopped" : "file cut back to where they began");
  return false;
}

bool CBufferCacheFileReader::Close() {
  CacheLockHolder hold(&m_lock);
  bool closed = CCacheFileReader::Close();
  m_buffer.reset();
  m_offset = m_available = 0;
  return closed;
}

// With the file pointer at 4096 and 96 bytes unread, the caller stands at 4000; a relative move of
// 10 becomes -86 and lands on 4010.
bool CBufferCacheFileReader::Seek(int64_t offset, DWORD moveMethod) {
  CacheLockHolder hold(&m_lock);
  // A move relative to the current position counts from the next byte handed out.
  if (moveMethod == FILE_CURRENT) offset -= static_cast<int64_t>(m_available);
  if (!CCacheFileReader::Seek(offset, moveMethod)) return false;
  m_offset = m_available = 0;
  return true;
}

bool CBufferCacheFileReader::Tell(uint64_t* position) {
  CacheLockHolder hold(&m_lock);
  uint64_t at = 0;
  if (!CCacheFileReader::Tell(&at)) return false;
  if (position != nullptr) *position = at - m_available;
  return true;
}

// Takes no lock itself, so the caller must hold it. The unread bytes are m_available bytes from
// m_offset on; they move to the front so that the free room is one piece. The read then asks for
// all of that room, not just count, so later reads can be served from memory.
bool CBufferCacheFileReader::Fill(uint64_t count) {
  if (m_available >= count) return true;
  if (!m_buffer) m_buffer = std::make_unique<uint8_t[]>(m_capacity);
  if (m_offset != 0) {
    memmove(m_buffer.get(), m_buffer.get() + m_offset, m_available);
    m_offset = 0;
  }
  uint32_t n = 0;
  uint32_t room = static_cast<uint32_t>(std::min<uint64_t>(m_capacity - m_available, 0x40000000));
  if (room > 0 && CCacheFileReader::Read(m_buffer.get() + m_available, room, &n)) m_available += n;
  return m_available >= count;
}

// count must not exceed m_available, or the unsigned subtraction wraps around; Read limits it with
// min first.
void CBufferCacheFileReader::Consume(uint64_t count) {
  m_offset += count;
  m_available -= count;
}

bool CBufferCacheFileReader::Read(void* buffer, uint32_t count, uint32_t* read) {
  CacheLockHolder hold(&m_lock);
  if (read != nullptr) *read = 0;
  if (m_fd < 0) return false;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (count > m_capacity) {
    // Hand out what is buffered first, so that the stream keeps its order.
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(m_available, count));
    if (n > 0) memcpy(out, Available(), n);
    Consume(n);
    uint32_t more = 0;
    // Goes straight into the caller's memory: with a capacity of 100, 40 bytes buffered and 250
    // wanted, 40 come from the buffer and up to 210 from here. If this read fails, more stays 0
    // and the 40 still count.
    CCacheFileReader::Read(out + n, count - n, &more);
    if (read != nullptr) *read = n + more;
    return n + more != 0;
  }
  Fill(count);
  // Without an output count a short result could not be reported, so this returns before Consume
  // and the bytes stay buffered.
  if (read == nullptr && m_available < count) return false;
  uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(m_available, count));
  if (n > 0) memcpy(out, Available(), n);
  Consume(n);
  if (read != nullptr) *read = n;
  return n != 0;
}
