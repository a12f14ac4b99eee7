// A local file writer for a downloaded recording that keeps its write position (and, when
// asked, the last frame's timestamp) in the day's progress file, so that an interrupted
// download resumes. One thread uses one object. Positions and sizes are 64-bit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class CDownRecFile {
 public:
  // Least milliseconds between two progress writes while writing.
  static constexpr uint64_t kKeyWritePeriodMs = 15000;

  CDownRecFile();
  ~CDownRecFile();
  CDownRecFile(const CDownRecFile&) = delete;
  CDownRecFile& operator=(const CDownRecFile&) = delete;

  // Names the progress file (device IDNO and the full date) and switches the "-pts" key.
  void SetProgressOwner(const std::string& idno, int year, int month, int day, bool ptsKey);

  // 1 when the file is open for writing at *offset; 0 when the path has no folder or the
  // file cannot be prepared. expectedSize 0 or less: not known.
  int OpenRecWriter(const std::wstring& path, int64_t expectedSize, int64_t* offset);
  // Elements written, -1 when no file is open.
  int64_t Write(const void* data, size_t size, size_t count, int64_t timestamp);
  // 1 when 0 <= offset < the expected size and the file could be positioned there.
  int Seek(int64_t offset);
  bool IsOpen() const { return m_file != nullptr; }
  // The file position, which becomes the written position; 0 when no file is open.
  int64_t GetPosition();
  // 0 when no file was open. With `sizes` the file's size and the written position are
  // given out (both set to 0 first). The keys get the written position and timestamp.
  int Close(int64_t* fileSize, int64_t* written, bool sizes);
  // 1 when the file was deleted and both keys set to 0; 0 when no file was named.
  int DeleteFile();
  void WriteKeys(int64_t position, int64_t timestamp);
  void ReadKeys(int64_t* position, int64_t* timestamp, int64_t def);
  // Creates the file anew with the size; 1 when every step succeeded.
  static int PreSize(const std::wstring& path, int64_t size);

  int64_t GetWritten() const { return m_nWritten; }
  const std::wstring& GetProgressFilePath() const { return m_strFileListPath; }

 private:
  std::wstring PtsKey() const { return m_strFileName + L"-pts"; }

  bool m_bPtsKey = false;
  int m_nYear = 0;
  int m_nMonth = 0;
  int m_nDay = 0;
  std::wstring m_strDevIDNO;
  std::wstring m_strFolder;
  std::wstring m_strFileName;
  std::wstring m_strFileListPath;
  FILE* m_file = nullptr;
  int64_t m_nExpectedSize = 0;
  int64_t m_nWritten = 0;
  uint64_t m_nLastKeyWrite;
  int64_t m_nLastTimestamp = 0;
};
