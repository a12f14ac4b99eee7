// An IStream whose bytes live in pages of a private region it reserves and commits itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/win/IStream.h"

// While a region is held, position <= length <= committed bytes <= reserved bytes, and the methods
// rely on that order when they index m_base. Only the reference count is atomic, so reading,
// seeking and resizing need one thread at a time.
class xMemoryStream : public IStream {
 public:
  xMemoryStream();
  virtual ~xMemoryStream();
  xMemoryStream(const xMemoryStream&) = delete;
  xMemoryStream& operator=(const xMemoryStream&) = delete;

  HRESULT QueryInterface(const IID& iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
  HRESULT Write(const void* data, ULONG count, ULONG* written) override;
  HRESULT Seek(LONGLONG offset, DWORD origin, ULONGLONG* newPosition) override;
  HRESULT SetSize(ULONGLONG size) override;
  HRESULT CopyTo(IStream*, ULONGLONG, ULONGLONG*, ULONGLONG*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULONGLONG, ULONGLONG, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULONGLONG, ULONGLONG, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG* statstg, DWORD flag) override;
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

  // Null until something is committed. Growth can move the region, so fetch the pointer again
  // after Write, SetSize or SetLength.
  unsigned char* GetBuffer() const { return m_base; }
  // The narrowing loses nothing, as SetSize refuses sizes that would not fit in 32 bits.
  uint32_t GetSize() const { return uint32_t(m_length); }
  uint32_t GetPosition() const { return uint32_t(m_position); }
  uint32_t GetCapacity() const { return uint32_t(m_committedBytes); }
  uint32_t GetCommittedPages() const { return m_committedPages; }
  uint32_t GetPageSize() const { return m_pageSize; }
  bool IsEOF() const { return m_position >= m_length; }
  void Rewind() { m_position = 0; }
  void SeekToEnd() { m_position = m_length; }
  HRESULT SeekTo(LONGLONG offset, DWORD origin, ULONGLONG* position) { return Seek(offset, origin, position); }

  // These copy raw bytes in host order. With 1 byte left, ReadInt32 copies that byte and still
  // returns S_OK; S_FALSE comes when none is left.
  HRESULT ReadInt8(void* p) { return Read(p, 1, nullptr); }
  HRESULT ReadInt16(void* p) { return Read(p, 2, nullptr); }
  HRESULT ReadInt32(void* p) { return Read(p, 4, nullptr); }
  HRESULT WriteInt8(int8_t v) { return Write(&v, 1, nullptr); }
  HRESULT WriteInt16(int16_t v) { return Write(&v, 2, nullptr); }
  HRESULT WriteInt32(int32_t v) { return Write(&v, 4, nullptr); }
  ULONG WriteBlock(const void* data, ULONG count);

  // The byte at the position; throws the int -1 at or past the end.
  int GetByte(bool advance);
  bool SetLength(ULONGLONG n);
  void FreeMemory();
  HRESULT Clear();
  bool LoadFromFile(const std::wstring& path);
  bool SaveToFile(const std::wstring& path);

 private:
  std::atomic<ULONG> m_refs{0};
  unsigned char* m_base = nullptr;
  ULONGLONG m_position = 0;
  ULONGLONG m_length = 0;
  // Equals m_committedPages * m_pageSize; SetSize and FreeMemory change both together.
  ULONGLONG m_committedBytes = 0;
  uint32_t m_pageSize;
  // Step of the reservation in SetSize, in bytes and not in pages.
  uint32_t m_reserveStep = 4096;
  uint32_t m_committedPages = 0;
  IUnknown* m_outer = nullptr;
  // Pages of address space mapped at m_base; munmap needs this count, not the committed one.
  uint32_t m_reservedPages = 0;
};
