/*
 * Implements a growable in-memory byte stream on top of mmap. SetSize is where pages are
 * committed, given back or moved; Write, SetLength, LoadFromFile and Clear go through it, while
 * FreeMemory drops the whole region. Read and Write advance a shared position, and Seek clamps it
 * to the length of the valid data, so no gap opens between the data and the next write. Committed
 * bytes run ahead of the length, in whole pages.
 */
#include "foundation/xMemoryStream.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "foundation/xTextConvert.h"

namespace {
// The stream's sizes are 32-bit to its callers: nothing of 4 GiB or more is held.
constexpr ULONGLONG kMaxSize = 0xFFFFFFFFULL - 65536;
}  // namespace

xMemoryStream::xMemoryStream() : m_pageSize(uint32_t(sysconf(_SC_PAGESIZE))) {}

xMemoryStream::~xMemoryStream() { FreeMemory(); }

HRESULT xMemoryStream::QueryInterface(const IID& iid, void** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (IsEqualIID(iid, IID_IStream)) {
    AddRef();
    *out = static_cast<IStream*>(this);
    return S_OK;
  }
  return m_outer ? m_outer->QueryInterface(iid, out) : E_NOINTERFACE;
}

ULONG xMemoryStream::AddRef() { return ++m_refs; }

ULONG xMemoryStream::Release() {
  // The count starts at zero, so a new stream needs an AddRef or QueryInterface before its first
  // Release. The result is kept in a local because the members are gone after the delete.
  ULONG n = --m_refs;
  if (n == 0) delete this;
  return n;
}

HRESULT xMemoryStream::Read(void* buffer, ULONG count, ULONG* read) {
  if (read) *read = 0;
  if (!buffer) return STG_E_INVALIDPOINTER;
  // A request past the end is cut to what is left and still gives S_OK: with length 10 and
  // position 8, asking for 4 copies 2. S_FALSE means nothing was copied.
  ULONGLONG left = m_length > m_position ? m_length - m_position : 0;
  if (count > left) count = ULONG(left);
  if (count == 0) return S_FALSE;
  memcpy(buffer, m_base + m_position, count);
  m_position += count;
  if (read) *read = count;
  return S_OK;
}

HRESULT xMemoryStream::Write(const void* data, ULONG count, ULONG* written) {
  if (written) *written = 0;
  if (!data) return STG_E_INVALIDPOINTER;
  // Growth comes before the copy, so a failed SetSize leaves data, length and position unchanged.
  if (m_position + count > m_committedBytes) {
    HRESULT hr = SetSize(m_position + count);
    if (FAILED(hr)) return hr;
  }
  if (count) memcpy(m_base + m_position, data, count);
  if (written) *written = count;
  m_position += count;
  if (m_position > m_length) m_length = m_position;
  return S_OK;
}

HRESULT xMemoryStream::Seek(LONGLONG offset, DWORD origin, ULONGLONG* newPosition) {
  LONGLONG target;
  switch (origin) {
    case STREAM_SEEK_SET:
      // The unsigned cast makes a negative offset huge, so it lands at the end, whereas the
      // relative origins stop at 0. With length 10, SET -1 gives 10 and CUR -5 from 3 gives 0.
      m_position = ULONGLONG(offset) < m_length ? ULONGLONG(offset) : m_length;
      break;
    case STREAM_SEEK_CUR:
    case STREAM_SEEK_END:
      target = LONGLONG(origin == STREAM_SEEK_CUR ? m_position : m_length) + offset;
      if (target < 0) target = 0;
      m_position = ULONGLONG(target) < m_length ? ULONGLONG(target) : m_length;
      break;
    default:
      return STG_E_INVALIDFUNCTION;
  }
  if (newPosition) *newPosition = m_position;
  return S_OK;
}

HRESULT xMemoryStream::SetSize(ULONGLONG size) {
  if (size > kMaxSize) return STG_E_MEDIUMFULL;
  // Rounds up to whole pages: with 4096-byte pages, 5000 bytes need 2 pages, 8192 bytes. When the
  // page count stays the same nothing changes, not even a length above size.
  uint32_t pages = uint32_t((size + m_pageSize - 1) / m_pageSize);
  if (pages == m_committedPages) return S_OK;
  ULONGLONG newBytes = ULONGLONG(pages) * m_pageSize;
  if (size < m_committedBytes) {
    unsigned char* from = m_base + newBytes;
    size_t span = size_t(m_committedBytes - newBytes);
    // Hand the pages back at once, then make them inaccessible again.
    if (madvise(from, span, MADV_DONTNEED) != 0 || mprotect(from, span, PROT_NONE) != 0) return E_FAIL;
    m_committedPages = pages;
    m_committedBytes = newBytes;
    if (m_length > size) m_length = size;
    if (m_position > m_length) m_position = m_length;
    return S_OK;
  }
  if (pages > m_reservedPages) {
    // The reservation ends beyond newBytes: 8192 gives (2 + 1) * 4096 = 12288. Being PROT_NONE, it
    // takes address space rather than memory.
    ULONGLONG reserve = (newBytes / m_reserveStep + 1) * m_reserveStep;
    void* region = mmap(nullptr, size_t(reserve), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) return STG_E_MEDIUMFULL;
    if (mprotect(region, size_t(newBytes), PROT_READ | PROT_WRITE) != 0) {
      munmap(region, size_t(reserve));
      return STG_E_MEDIUMFULL;
    }
    if (m_base) {
      // The old region goes only once the new one is ready, so a failure above leaves the stream
      // intact. Pointers from an earlier GetBuffer are dead after this.
      if (m_length) memcpy(region, m_base, size_t(m_length));
      munmap(m_base, size_t(m_reservedPages) * m_pageSize);
    }
    m_base = static_cast<unsigned char*>(region);
    m_reservedPages = uint32_t(reserve / m_pageSize);
  } else if (mprotect(m_base + m_committedBytes, size_t(newBytes - m_committedBytes), PROT_READ | PROT_WRITE) != 0) {
    return STG_E_MEDIUMFULL;
  }
  m_committedPages = pages;
  m_committedBytes = newBytes;
  return S_OK;
}

HRESULT xMemoryStream::Stat(STATSTG* statstg, DWORD) {
  if (!statstg) return STG_E_INVALIDPOINTER;
  memset(statstg, 0, sizeof(*statstg));
  statstg->type = STGTY_STREAM;
  statstg->cbSize = m_length;
  // The stream keeps no times of its own, so all three are the moment of the call.
  statstg->mtime = statstg->ctime = statstg->atime = CoFileTimeNow();
  statstg->grfMode = STGM_SIMPLE;
  statstg->clsid = IID_IStream;
  return S_OK;
}

ULONG xMemoryStream::WriteBlock(const void* data, ULONG count) {
  ULONG written = 0;
  return SUCCEEDED(Write(data, count, &written)) ? written : 0;
}

int xMemoryStream::GetByte(bool advance) {
  if (m_position >= m_length) throw int(-1);
  int b = m_base[m_position];
  if (advance) ++m_position;
  return b;
}

bool xMemoryStream::SetLength(ULONGLONG n) {
  if (n >= m_committedBytes) {
    // One byte past the end stays committed, as callers write a terminator there.
    if (FAILED(SetSize(n == m_committedBytes ? n + 1 : n))) return false;
  }
  // Bytes uncovered by a longer length are not cleared: going from 100 to 10 and back shows the
  // old content again.
  m_length = n;
  if (m_position > m_length) m_position = m_length;
  return true;
}

void xMemoryStream::FreeMemory() {
  if (m_base) munmap(m_base, size_t(m_reservedPages) * m_pageSize);
  m_base = nullptr;
  m_reservedPages = 0;
  m_committedPages = 0;
  m_committedBytes = 0;
}

HRESULT xMemoryStream::Clear() {
  // FreeMemory leaves length and position alone, so they are reset here.
  FreeMemory();
  m_position = 0;
  m_length = 0;
  return SetSize(0);
}

bool xMemoryStream::LoadFromFile(const std::wstring& path) {
  FILE* f = fopen(xWideToUtf8(path).c_str(), "rb");
  if (!f) return false;
  bool ok = false;
  if (fseeko(f, 0, SEEK_END) == 0) {
    off_t size = ftello(f);
    // A failed growth must not be followed by a read into pages that are not there.
    if (size >= 1 && ULONGLONG(size) <= kMaxSize && fseeko(f, 0, SEEK_SET) == 0 && SUCCEEDED(SetSize(ULONGLONG(size)))) {
      size_t got = fread(m_base, 1, size_t(size), f);
      ok = SetLength(got);
      m_position = 0;
    }
  }
  fclose(f);
  return ok;
}

bool xMemoryStream::SaveToFile(const std::wstring& path) {
  FILE* f = fopen(xWideToUtf8(path).c_str(), "wb");
  if (!f) return false;
  // The length is tested first because m_base may be null in an empty stream.
  bool ok = m_length == 0 || fwrite(m_base, 1, size_t(m_length), f) == m_length;
  // Closing flushes buffered bytes and can fail too; fclose stands first so that it runs even
  // after a failed write.
  ok = (fclose(f) == 0) && ok;
  return ok;
}
