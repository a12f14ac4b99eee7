// A minimal COM-style stream interface: the operations the memory stream offers, in slot order.
#pragma once

#include "platform/win/WinTypes.h"

typedef GUID IID;

// Compares the ids by value, so equal ids at different addresses match.
inline bool IsEqualIID(const IID& a, const IID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         __builtin_memcmp(a.Data4, b.Data4, 8) == 0;
}

// {0000000C-0000-0000-C000-000000000046}
inline constexpr IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The top bit set marks each of these codes as a failure.
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define STG_E_INVALIDFUNCTION ((HRESULT)0x80030001)
#define STG_E_INVALIDPOINTER ((HRESULT)0x80030009)
#define STG_E_MEDIUMFULL ((HRESULT)0x80030070)

#define STREAM_SEEK_SET 0
#define STREAM_SEEK_CUR 1
#define STREAM_SEEK_END 2

#define STGTY_STREAM 2
#define STGM_SIMPLE 0x08000000L

struct STATSTG {
  wchar_t* pwcsName;
  DWORD type;
  ULONGLONG cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  IID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

// Current UTC time as a FILETIME.
FILETIME CoFileTimeNow();

// The order of the virtual functions here and in the derived interfaces fixes their slots in the
// COM table. Moving or inserting one breaks callers built against the old order.
struct IUnknown {
  virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  // Protected, so delete through an interface pointer does not compile and lifetime goes through
  // Release. Not virtual, since a virtual destructor would take slots in the table.
  ~IUnknown() = default;
};

// Its two functions follow the three of IUnknown, in slots 3 and 4 counted from 0.
struct ISequentialStream : IUnknown {
  virtual HRESULT Read(void* buffer, ULONG count, ULONG* read) = 0;
  virtual HRESULT Write(const void* data, ULONG count, ULONG* written) = 0;

 protected:
  ~ISequentialStream() = default;
};

// Continues at slot 5 with Seek and ends at slot 13 with Clone.
struct IStream : ISequentialStream {
  virtual HRESULT Seek(LONGLONG offset, DWORD origin, ULONGLONG* newPosition) = 0;
  virtual HRESULT SetSize(ULONGLONG size) = 0;
  virtual HRESULT CopyTo(IStream* target, ULONGLONG count, ULONGLONG* read, ULONGLONG* written) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(ULONGLONG offset, ULONGLONG count, DWORD lockType) = 0;
  virtual HRESULT UnlockRegion(ULONGLONG offset, ULONGLONG count, DWORD lockType) = 0;
  virtual HRESULT Stat(STATSTG* statstg, DWORD flag) = 0;
  virtual HRESULT Clone(IStream** out) = 0;

 protected:
  ~IStream() = default;
};
