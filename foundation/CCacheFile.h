// File classes that hold one file behind a recursive lock: the plain base, writer and reader.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/win/WinTypes.h"

#ifndef FILE_BEGIN
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#endif

namespace __cf {

class ILock {
 public:
  virtual ~ILock() = default;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

class CLock : public ILock {
 public:
  void Lock() override { m_mutex.lock(); }
  void Unlock() override { m_mutex.unlock(); }

 private:
  std::recursive_mutex m_mutex;
};

}  // namespace __cf

// Holds a lock from construction until Release or destruction, releasing it once.
class CacheLockHolder {
 public:
  explicit CacheLockHolder(__cf::ILock* lock) : m_lock(lock) {
    if (m_lock != nullptr) {
      m_lock->Lock();
      m_held = true;
    }
  }
  ~CacheLockHolder() { Release(); }
  CacheLockHolder(const CacheLockHolder&) = delete;
  CacheLockHolder& operator=(const CacheLockHolder&) = delete;

  void Release() {
    if (m_held) {
      m_held = false;
      m_lock->Unlock();
    }
  }

 private:
  __cf::ILock* m_lock;
  bool m_held = false;
};

// Every operation holds the object's lock; the lock is recursive, so that a buffered
// operation may call the plain one while it holds it.
class CCacheFile {
 public:
  CCacheFile() = default;
  virtual ~CCacheFile();
  CCacheFile(const CCacheFile&) = delete;
  CCacheFile& operator=(const CCacheFile&) = delete;

  // Stores the path; the writer and reader then open the file when none is open.
  virtual bool Open(const std::wstring& path);
  virtual bool IsOpen();
  virtual bool Close();
  // Moves the file pointer (FILE_BEGIN, FILE_CURRENT, FILE_END).
  virtual bool Seek(int64_t offset, DWORD moveMethod);
  virtual bool Tell(uint64_t* position);
  bool GetSize(uint64_t* size);

  // The object's lock, for callers that make several calls one step.
  __cf::ILock* GetLock() { return &m_lock; }
  std::wstring GetPath();

 protected:
  // Opens the stored path with the flags when no file is open.
  bool OpenFile(int flags);

  int m_fd = -1;
  __cf::CLock m_lock;
  std::wstring m_path;
};

class CCacheFileWriter : public CCacheFile {
 public:
  // Creates the file or opens it keeping its contents, positioned at its end.
  bool Open(const std::wstring& path) override;
  // Flushes (the buffered writers' own flush where they have one), then closes.
  bool Close() override;
  // One write; true when at least one byte was written.
  virtual bool Write(const void* data, uint32_t count, uint32_t* written);
  // Forces the written data to the disk.
  virtual bool Flush();
  // Cuts the file at the position and moves the file pointer there.
  bool Truncate(uint64_t position);
};

class CCacheFileReader : public CCacheFile {
 public:
  // Opens an existing file for reading.
  bool Open(const std::wstring& path) override;
  // One read; true when at least one byte was read.
  virtual bool Read(void* buffer, uint32_t count, uint32_t* read);
};
