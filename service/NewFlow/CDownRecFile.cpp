/*
 * Writes a recording to disk and remembers how far it got, so that a later open can go on from
 * there. SetProgressOwner must come before OpenRecWriter, which builds the progress file's path
 * from the device and date. Write stores the position from time to time and Close stores it once
 * more. A file of known length gets its full size at the start, so its size says nothing about
 * progress and the stored key is what counts.
 */
#include "service/NewFlow/CDownRecFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "foundation/CFileLogger.h"
#include "foundation/xFileQuery.h"
#include "foundation/xTextConvert.h"
#include "foundation/xTick.h"
#include "service/NewFlow/CFileListManager.h"

namespace {

FILE* OpenStream(const std::wstring& path, const char* mode) {
  const std::string native = xWideToUtf8(path);
  return native.empty() ? nullptr : fopen(native.c_str(), mode);
}

// Leaves the stream at its end, so it is used only just before closing. An error gives 0.
int64_t StreamSize(FILE* file) {
  if (fseeko(file, 0, SEEK_END) != 0) return 0;
  const off_t size = ftello(file);
  return size < 0 ? 0 : static_cast<int64_t>(size);
}

}  // namespace

// The period starts at construction, so the first Write does not store the keys at once.
CDownRecFile::CDownRecFile() : m_nLastKeyWrite(static_cast<uint64_t>(xGetTickCount64())) {}

CDownRecFile::~CDownRecFile() { Close(nullptr, nullptr, false); }

void CDownRecFile::SetProgressOwner(const std::string& idno, int year, int month, int day, bool ptsKey) {
  m_strDevIDNO = xUtf8ToWide(idno);
  m_nYear = year;
  m_nMonth = month;
  m_nDay = day;
  m_bPtsKey = ptsKey;
}

int CDownRecFile::OpenRecWriter(const std::wstring& path, int64_t expectedSize, int64_t* offset) {
  // Has to come before the names change, because closing stores the old file's position under the
  // old name.
  Close(nullptr, nullptr, false);
  size_t sep = path.find_last_of(L'\\');
  if (sep == std::wstring::npos) sep = path.find_last_of(L'/');
  if (sep == std::wstring::npos) return 0;
  m_strFolder = path.substr(0, sep + 1);
  m_strFileName = path.substr(sep + 1);
  m_nWritten = 0;
  m_nLastTimestamp = 0;
  m_nExpectedSize = expectedSize;
  m_strFileListPath = m_strFolder + MakeFileListName(xWideToUtf8(m_strDevIDNO), static_cast<uint32_t>(m_nYear),
                                                     static_cast<uint32_t>(m_nMonth), static_cast<uint32_t>(m_nDay));

  int64_t start = 0;
  int64_t timestamp = 0;
  bool reuse = false;
  if (xFileExists(path)) {
    int64_t size = 0;
    if (FILE* existing = OpenStream(path, "rb+")) {
      size = StreamSize(existing);
      fclose(existing);
    }
    if (m_nExpectedSize <= 0) m_nExpectedSize = size;
    ReadKeys(&start, &timestamp, 0);
    // With 1000 bytes expected, a file of 1000 with key 400 resumes at 400. A file of 1200, or a
    // key of 1500, cannot belong to this recording, so the file is deleted and begun again. With
    // unknown length, a file of 300 and key 500 resumes at 300.
    if (size > 0 && (expectedSize <= 0 || (expectedSize >= size && expectedSize >= start))) {
      // A position past what the file holds would leave a hole of zeros behind it.
      start = std::clamp<int64_t>(start, 0, size);
      reuse = true;
    } else {
      GetFileLogger()->WriteLog(2, "CDownRecFile::OpenRecWriter: i64TotalLen=%lld, i64FileSize=%lld, nOffset=%lld",
                                static_cast<long long>(size), static_cast<long long>(expectedSize),
                                static_cast<long long>(start));
      start = 0;
      timestamp = 0;
      unlink(xWideToUtf8(path).c_str());
    }
  }
  if (!reuse) {
    // The old position must go before the fresh file appears, or the next open would resume inside
    // empty space.
    WriteKeys(0, 0);
    if (expectedSize > 0 && !PreSize(path, expectedSize)) return 0;
  }
  m_file = OpenStream(path, "rb+");
  // Only a file of unknown length may be created here. With a known length it exists already, and
  // a failed open must not empty it.
  if (m_file == nullptr && expectedSize <= 0) m_file = OpenStream(path, "wb+");
  if (m_file == nullptr) return 0;
  m_nWritten = start;
  m_nLastTimestamp = timestamp;
  Seek(start);
  if (offset != nullptr) *offset = start;
  return 1;
}

// The result counts elements while the position counts bytes: 10 elements of 4 bytes return 10 and
// move the position by 40.
int64_t CDownRecFile::Write(const void* data, size_t size, size_t count, int64_t timestamp) {
  if (m_file == nullptr) return -1;
  const size_t n = fwrite(data, size, count, m_file);
  if (n > 0) {
    m_nWritten += static_cast<int64_t>(n * size);
    m_nLastTimestamp = timestamp;
    if (xIsTickElapsed(static_cast<int64_t>(m_nLastKeyWrite), static_cast<int64_t>(kKeyWritePeriodMs)) &&
        !m_strFileName.empty() && !m_strFileListPath.empty()) {
      // An interruption loses at most the progress made since the last of these writes.
      WriteKeys(m_nWritten, m_nLastTimestamp);
      m_nLastKeyWrite = static_cast<uint64_t>(xGetTickCount64());
    }
  }
  return static_cast<int64_t>(n);
}

int CDownRecFile::Seek(int64_t offset) {
  if (m_file == nullptr || offset < 0 || offset >= m_nExpectedSize) return 0;
  if (fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) != 0) return 0;
  m_nWritten = offset;
  return 1;
}

int64_t CDownRecFile::GetPosition() {
  if (m_file == nullptr) return 0;
  const off_t at = ftello(m_file);
  // If the position cannot be read, the last known one is returned.
  if (at >= 0) m_nWritten = static_cast<int64_t>(at);
  return m_nWritten;
}

int CDownRecFile::Close(int64_t* fileSize, int64_t* written, bool sizes) {
  if (fileSize != nullptr) *fileSize = 0;
  if (m_file == nullptr) return 0;
  if (sizes) {
    fflush(m_file);
    if (fileSize != nullptr) *fileSize = StreamSize(m_file);
    if (written != nullptr) *written = m_nWritten;
  }
  fclose(m_file);
  m_file = nullptr;
  // Stored after fclose, which first hands the buffered bytes to the system, so the key does not
  // name data still held in the stream.
  WriteKeys(m_nWritten, m_nLastTimestamp);
  return 1;
}

int CDownRecFile::DeleteFile() {
  if (m_strFolder.empty() || m_strFileName.empty() || m_strFileListPath.empty()) return 0;
  // Close stores the old position, so the zeros must be written after it.
  Close(nullptr, nullptr, false);
  m_nWritten = 0;
  unlink(xWideToUtf8(m_strFolder + m_strFileName).c_str());
  WriteKeys(0, 0);
  return 1;
}

void CDownRecFile::WriteKeys(int64_t position, int64_t timestamp) {
  CFileListManager* store = CFileListManager::GetInstance();
  store->WritePrivateFileListInt64(m_strFileName, position, m_strFileListPath);
  if (m_bPtsKey) store->WritePrivateFileListInt64(PtsKey(), timestamp, m_strFileListPath);
}

// def is used for the timestamp alone, and only when the "-pts" key is switched off.
void CDownRecFile::ReadKeys(int64_t* position, int64_t* timestamp, int64_t def) {
  CFileListManager* store = CFileListManager::GetInstance();
  *position = store->GetPrivateFileListInt(m_strFileName, m_strFileListPath);
  *timestamp = m_bPtsKey ? store->GetPrivateFileListInt(PtsKey(), m_strFileListPath) : def;
}

// Empties an existing file, so it is called only when nothing is to be resumed. The added range
// reads as zeros. If sizing fails, the created file stays behind.
int CDownRecFile::PreSize(const std::wstring& path, int64_t size) {
  const std::string native = xWideToUtf8(path);
  if (native.empty() || size < 0) return 0;
  const int fd = open(native.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  const bool sized = ftruncate(fd, static_cast<off_t>(size)) == 0 && lseek(fd, static_cast<off_t>(size), SEEK_SET) >= 0;
  close(fd);
  return sized ? 1 : 0;
}
