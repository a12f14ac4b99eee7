/*
 * Queues frames in a byte buffer as back-to-back records, a header of fixed size followed by its
 * payload. The payload length stored at byte 4 of the header is the sole mark of where a record
 * ends, so writers and readers must agree on it. Both Push forms check their input and meet in
 * Store, which creates the buffer on first use and writes a record whole or not at all. The two
 * Pop forms differ in what they do with a record they cannot complete. One lock guards the buffer
 * and its counters.
 */
#include "service/NewFlow/CFrameRingBufferEx.h"

#include <cstring>
#include <new>

namespace {

// Copied bytewise because the header may not be aligned for a 32-bit read. The value is in the
// machine's own byte order, and at least 8 bytes must be readable.
uint32_t PayloadLength(const void* header) {
  uint32_t length;
  memcpy(&length, static_cast<const uint8_t*>(header) + 4, sizeof(length));
  return length;
}

}  // namespace

CFrameRingBufferEx::CFrameRingBufferEx() { Reset(100); }

CFrameRingBufferEx::~CFrameRingBufferEx() = default;

// The caller must hold m_lock, as two threads could otherwise both create the buffer. Null means
// the buffer object could not be allocated.
xByteBuffer* CFrameRingBufferEx::Buffer() {
  if (!m_buffer) m_buffer.reset(new (std::nothrow) xByteBuffer(static_cast<int>(m_nCapacity), true));
  return m_buffer.get();
}

// The caller must hold m_lock. The Pop forms use this when the record boundary is lost and nothing
// behind it can be located.
void CFrameRingBufferEx::EmptyLocked() {
  if (m_buffer) m_buffer->Reset();
  m_nQueuedBytes = 0;
  m_nFrameCount = 0;
}

void CFrameRingBufferEx::Reset(uint32_t frameLimit) {
  xAutoLock hold(&m_lock);
  if (m_buffer) m_buffer->Reset();
  m_nFrameLimit = frameLimit;
  m_nFrameCount = 0;
}

void CFrameRingBufferEx::Clear() {
  xAutoLock hold(&m_lock);
  if (m_buffer) m_buffer->Reset();
  m_nQueuedBytes = 0;
  m_nFrameLimit = 0;
}

// Gives the storage back; a later Push creates it again through Buffer. The largest record size
// seen is kept.
void CFrameRingBufferEx::Release() {
  xAutoLock hold(&m_lock);
  if (m_buffer) m_buffer->Free();
  m_buffer.reset();
  m_nQueuedBytes = 0;
  m_nFrameLimit = 0;
  m_nFrameCount = 0;
}

// The length comes from the caller's header, so payload must really hold that many bytes.
bool CFrameRingBufferEx::Push(const void* header, const void* payload) {
  if (header == nullptr || payload == nullptr) return false;
  const uint32_t length = PayloadLength(header);
  if (!IsPayloadLength(length)) return false;
  return Store(header, payload, length, nullptr, 0);
}

// Joins two parts into one payload and writes their total length into the caller's header. A part
// may be null if its length is 0.
bool CFrameRingBufferEx::Push(void* header, const void* part1, uint32_t length1, const void* part2,
                              uint32_t length2) {
  if (header == nullptr || (length1 > 0 && part1 == nullptr) || (length2 > 0 && part2 == nullptr)) return false;
  // Added in 64 bits so that the sum cannot wrap: 4294967295 + 2 would become 1 in 32 bits and
  // pass the limit check.
  const uint64_t total = uint64_t{length1} + length2;
  if (total == 0 || total > kMaxPayload) return false;
  const uint32_t length = static_cast<uint32_t>(total);
  memcpy(static_cast<uint8_t*>(header) + 4, &length, sizeof(length));
  return Store(header, part1, length1, part2, length2);
}

bool CFrameRingBufferEx::Store(const void* header, const void* part1, uint32_t length1, const void* part2,
                               uint32_t length2) {
  const uint32_t record = kHeaderSize + length1 + length2;
  xAutoLock hold(&m_lock);
  xByteBuffer* buffer = Buffer();
  if (buffer == nullptr) return false;
  // Taken before the write, so a record that does not fit counts as well.
  if (record > m_nMaxRecord) m_nMaxRecord = record;
  // The saved position lets a partial write be undone; a header left without its full payload
  // would make readers take later bytes for the wrong thing.
  buffer->SaveWritePos();
  const bool written = buffer->Write(header, kHeaderSize) == static_cast<int>(kHeaderSize) &&
                       buffer->Write(part1, static_cast<int>(length1)) == static_cast<int>(length1) &&
                       (length2 == 0 || buffer->Write(part2, static_cast<int>(length2)) == static_cast<int>(length2));
  if (!written) {
    buffer->RestoreWritePos();
    return false;
  }
  m_nQueuedBytes += record;
  ++m_nFrameCount;
  return true;
}

// No buffer size is passed, so payload must have room for the longest frame that may be queued. An
// empty queue also returns false.
bool CFrameRingBufferEx::Pop(void* header, void* payload) {
  if (header == nullptr || payload == nullptr) return false;
  xAutoLock hold(&m_lock);
  if (!m_buffer || m_buffer->Read(header, kHeaderSize, false) != static_cast<int>(kHeaderSize)) {
    EmptyLocked();
    return false;
  }
  const uint32_t length = PayloadLength(header);
  // With an unusable length or too few bytes behind it, the next header cannot be found, so the
  // whole queue is dropped.
  if (!IsPayloadLength(length) || m_buffer->GetDataSize() < static_cast<int>(length)) {
    EmptyLocked();
    return false;
  }
  m_buffer->Read(payload, static_cast<int>(length), true);
  m_nQueuedBytes -= length + kHeaderSize;
  if (m_nFrameCount > 0) --m_nFrameCount;
  return true;
}

// Unlike the other Pop, this one leaves a record with a bad length or an incomplete payload at the
// front. The length is reported even then, so a nonzero length does not mean success.
bool CFrameRingBufferEx::Pop(void* header, void* payload, uint32_t* length) {
  if (length != nullptr) *length = 0;
  if (header == nullptr || payload == nullptr) return false;
  xAutoLock hold(&m_lock);
  if (!m_buffer) return false;
  m_buffer->SaveReadPos();
  if (m_buffer->Read(header, kHeaderSize, false) != static_cast<int>(kHeaderSize)) {
    EmptyLocked();
    return false;
  }
  const uint32_t size = PayloadLength(header);
  if (length != nullptr) *length = size;
  if (!IsPayloadLength(size) || m_buffer->GetDataSize() < static_cast<int>(size)) {
    // Steps back over the header just read, so that the next call starts at the same record.
    m_buffer->RestoreReadPos();
    return false;
  }
  m_buffer->Read(payload, static_cast<int>(size), true);
  // Takes off exactly what Store added, header included: a payload of 1000 bytes counts as
  // kHeaderSize + 1000.
  m_nQueuedBytes -= size + kHeaderSize;
  if (m_nFrameCount > 0) --m_nFrameCount;
  return true;
}

int64_t CFrameRingBufferEx::GetUsedBytes() {
  xAutoLock hold(&m_lock);
  return m_buffer ? m_buffer->GetDataSize() : 0;
}

// Measured against kFreeLimit, not m_nCapacity. The lock is released before the result returns, so
// another thread may already have changed it.
int64_t CFrameRingBufferEx::GetFreeBytes() { return kFreeLimit - GetUsedBytes(); }

int64_t CFrameRingBufferEx::GetQueuedBytes() {
  xAutoLock hold(&m_lock);
  return m_nQueuedBytes;
}

uint32_t CFrameRingBufferEx::GetMaxRecord() {
  xAutoLock hold(&m_lock);
  return m_nMaxRecord;
}

uint32_t CFrameRingBufferEx::GetFrameLimit() {
  xAutoLock hold(&m_lock);
  return m_nFrameLimit;
}

void CFrameRingBufferEx::SetFrameLimit(uint32_t limit) {
  xAutoLock hold(&m_lock);
  m_nFrameLimit = limit;
}

uint32_t CFrameRingBufferEx::GetFrameCount() {
  xAutoLock hold(&m_lock);
  return m_nFrameCount;
}

// False until the first Push that gets as far as Store, and again after Release; Reset and Clear
// keep the storage.
bool CFrameRingBufferEx::HasStorage() {
  xAutoLock hold(&m_lock);
  return m_buffer != nullptr;
}
