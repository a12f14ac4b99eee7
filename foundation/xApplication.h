// Where the running program lives: its executable file and folder, wide and narrow.
#pragma once

#include <mutex>
#include <string>

class xApplication {
 public:
  xApplication() = default;
  xApplication(const xApplication&) = delete;
  xApplication& operator=(const xApplication&) = delete;
  virtual ~xApplication() = default;

  // The module whose file is reported: an address inside it (null: the executable). A file
  // name read before stays.
  void SetInstance(const void* module);

  // Full path of the module, read once; empty when it cannot be told (read again then).
  std::wstring GetFileName();
  // The folder of the executable with a trailing "/".
  std::wstring GetFolder();
  // Narrow forms, read at every call.
  std::string GetFileNameA();
  std::string GetFolderA();

 private:
  std::mutex m_lock;
  const void* m_module = nullptr;  // under m_lock
  std::wstring m_fileName;         // under m_lock
};

// The process-wide program-location object.
xApplication& xGetApplication();
