/*
 * Creates the mailbox and fills its slot. Write waits for Writable, announces the length and then
 * copies in pieces, raising the stored count after each so that the reader can follow. The
 * operation lock is taken before the map lock and keeps one operation on the slot at a time.
 */
#include "foundation/CMappingWriter.h"

#include <algorithm>
#include <cstring>

#include "platform/win/SharedFutex.h"

namespace {
constexpr DWORD kCloseDrainMs = 1000;
// The message is stored in pieces of this size, each announced to the reader at once.
constexpr uint32_t kStoreChunk = 128 * 1024;
}  // namespace

CMappingWriter::~CMappingWriter() {
  std::lock_guard op(m_opLock);
  CMappingBase::Close();
}

bool CMappingWriter::Open(const char* key, uint32_t capacity, bool global) {
  if (capacity == 0) return false;
  std::string name = MakeMappingName(key, global);
  if (name.empty()) return false;
  std::lock_guard op(m_opLock);
  std::unique_lock lock(m_mapLock);
  if (m_control != nullptr) return false;
  if (!m_shm.Create(name, AreaSize(capacity))) return false;
  return Attach(capacity, true);
}

bool CMappingWriter::Close() {
  std::lock_guard op(m_opLock);
  {
    std::shared_lock lock(m_mapLock);
    if (m_control == nullptr) return false;
    // Done under the shared lock, so NotifyTerminate can still cut the wait short; that lock must
    // be released before the base Close takes it exclusively.
    WaitDrainedLocked(kCloseDrainMs);
  }
  return CMappingBase::Close();
}

bool CMappingWriter::Write(const void* message, uint32_t length, DWORD ms) {
  std::lock_guard op(m_opLock);
  std::shared_lock lock(m_mapLock);
  if (m_control == nullptr || length > m_capacity) return false;
  if (message == nullptr && length != 0) return false;
  if (!Wait(kWritable, ms)) return false;
  // Zeroed before the reader is woken, or the last message's count would pass for bytes of this
  // one.
  m_control->stored.store(0);
  StoreLength(length);
  m_events->Set(kReadable);
  const uint8_t* bytes = static_cast<const uint8_t*>(message);
  for (uint32_t done = 0; done < length;) {
    uint32_t n = std::min(kStoreChunk, length - done);
    memcpy(Message() + done, bytes + done, n);
    done += n;
    // Must follow the copy, since the reader takes everything below this count as stored.
    m_control->stored.store(done);
    if (m_control->storedWaiters.load() != 0) SharedFutexWake(&m_control->stored);
  }
  return true;
}

bool CMappingWriter::WaitDrained(DWORD ms) {
  std::lock_guard op(m_opLock);
  std::shared_lock lock(m_mapLock);
  if (m_control == nullptr) return false;
  return WaitDrainedLocked(ms);
}

bool CMappingWriter::WaitDrainedLocked(DWORD ms) {
  m_events->Set(kReadable);
  bool drained = Wait(kWritable, ms);
  // A successful wait has used up Writable. This wake makes the reader find the empty slot and set
  // Writable again, which the next Write needs.
  m_events->Set(kReadable);
  return drained;
}
