// Named shared memory between processes of one user, in place of a named file mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

// A POSIX shared memory object (mode 0600) with a small header of ours in front of the
// caller's area. The creator always makes a fresh object: one left by a crashed run is
// removed first, one whose creator still runs is never taken over. Openers accept only an
// object of their own user with mode 0600 whose creator still runs. The creator removes the
// name when it closes; mappings already made stay valid until each side unmaps.
class NamedSharedMemory {
 public:
  NamedSharedMemory() = default;
  ~NamedSharedMemory() { Close(); }
  NamedSharedMemory(const NamedSharedMemory&) = delete;
  NamedSharedMemory& operator=(const NamedSharedMemory&) = delete;

  // The object name for a system object name such as "Local\\123-file.h264": readable
  // characters kept, everything else replaced, and a hash of the whole name appended, so
  // that no outside text can leave the namespace or make two names meet.
  static std::string MakeObjectName(const std::string& name);

  // A fresh zero-filled area of size bytes under the name; false when the name is in use by
  // a live creator, belongs to someone else, or a system call fails.
  bool Create(const std::string& name, size_t size);
  // The existing area under the name, at least minSize bytes; false when missing, not ours,
  // too small, not yet initialised, or its creator has ended.
  bool Open(const std::string& name, size_t minSize);
  void Close();

  bool IsOpen() const { return m_base != nullptr; }
  void* Data() const { return m_area; }
  size_t Size() const { return m_areaSize; }
  // Process id of the creator as recorded in the header.
  pid_t CreatorPid() const;

 private:
  bool Map(int fd, size_t total, bool writable);
  void Unmap();

  void* m_base = nullptr;
  size_t m_total = 0;
  void* m_area = nullptr;
  size_t m_areaSize = 0;
  bool m_creator = false;
  std::string m_objectName;
  dev_t m_dev = 0;
  ino_t m_ino = 0;
};
