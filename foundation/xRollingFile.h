// The file under each of the program's text logs (CFileLogger, xFileLog, the trace file): one
// file open for appending at a time, every write whole, and a move to the next file when
// the log's own rule says the current one is done. The log keeps its line format, its file
// names and its rule; the caller holds its own lock around every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class xRollingFile {
 public:
  xRollingFile() = default;
  ~xRollingFile() { Close(); }
  xRollingFile(const xRollingFile&) = delete;
  xRollingFile& operator=(const xRollingFile&) = delete;

  // Closes the current file and opens path for appending (created 0644, close-on-exec;
  // emptied first with truncate). False, with no file open, when it cannot be opened.
  bool Open(const std::string& path, bool truncate = false);
  void Close();
  bool IsOpen() const { return m_fd >= 0; }
  // The path of the last Open, also after it failed.
  const std::string& GetPath() const { return m_path; }
  // Bytes in the file now (other processes may append too); -1 with no file open.
  int64_t GetSize() const;
  // True when a file is open and has grown past maxBytes: time for the next one.
  bool IsLargerThan(int64_t maxBytes) const { return GetSize() > maxBytes; }
  // Appends all bytes (short writes continued); false when some were lost.
  bool Write(const void* data, size_t size);

 private:
  int m_fd = -1;
  std::string m_path;
};
