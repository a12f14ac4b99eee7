#include "tools/spoolscribe/CSpoolFileWriter.h"

bool CSpoolFileWriter::Seek(int64_t offset, DWORD moveMethod) {
  CacheLockHolder hold(&m_lock);
  if (!CBufferCacheFileWriter::Seek(offset, moveMethod)) return false;
  return CCacheFileWriter::Tell(&m_written);
}

bool CSpoolFileWriter::Write(const void* data, uint32_t count, uint32_t* written) {
  CacheLockHolder hold(&m_lock);
  if (m_failed) return false;
  bool taken = CBufferCacheFileWriter::Write(data, count, written);
  if (m_failed) {
    // The write-out before this block failed: drop the block too.
    CBufferCacheFileWriter::Seek(static_cast<int64_t>(m_written), FILE_BEGIN);
    if (written != nullptr) *written = 0;
    return false;
  }
  return taken;
}

bool CSpoolFileWriter::WriteBuffer() {
  if (CBufferCacheFileWriter::WriteBuffer()) return true;
  m_failed = true;
  return false;
}

void CSpoolFileWriter::OnFlushed() {
  // After a failed write-out the file pointer may stand behind bytes that were only partly
  // written; the last good count stays.
  if (!m_failed) CCacheFileWriter::Tell(&m_written);
}
