/*
 * Lists the regular files in a progress file's folder and compares each size on disk with the byte
 * count recorded in section FILELIST. ScanFileList collects and sorts the names first, then
 * measures, looks up and hands over one row at a time, so a stop between files keeps the rows
 * already given.
 */
#include "config/FileListScan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <vector>

#include "platform/win/PrivateProfile.h"

const char* FileListStatus(int32_t size, int32_t recorded) {
  if (recorded >= 0 && recorded < size) return "Unfinished";
  if (recorded == size) return "Finished";
  // A negative count below a known size, or a count above the size, ends here; so does an unknown
  // size of -1 with a count of 0.
  return "Error";
}

std::string FileListFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ClipboardNotice(const std::string& name) {
  // 37 characters and three dots make 40: a 41-character name is cut, a 40-character one is shown
  // whole.
  const std::string shown = name.size() > 40 ? name.substr(0, 37) + "..." : name;
  return "The data has been stored in the clipboard. \r\n " + shown;
}

namespace {

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The size as the stored 32-bit form carries it: -1 beyond 2 GiB or when the end cannot be
// told. Opened for update, as the writer program's files that are not shareable are left out.
bool ReadFileSize(const std::string& path, int32_t* size) {
  // This mode neither creates nor empties a file, and it fails without write access.
  FILE* f = std::fopen(path.c_str(), "rb+");
  if (!f) return false;
  off_t end = -1;
  if (fseeko(f, 0, SEEK_END) == 0) end = ftello(f);
  std::fclose(f);
  *size = (end < 0 || end > INT32_MAX) ? -1 : static_cast<int32_t>(end);
  return true;
}

std::string FormatMb(int32_t bytes) {
  char text[32];
  // 1572864 bytes give 1.500.
  std::snprintf(text, sizeof(text), "%0.3f", bytes / 1048576.0);
  return text;
}

}  // namespace

int ScanFileList(const std::string& path, const std::function<bool()>& stopRequested,
                 const std::function<void(const FileListRow&)>& addRow, std::string* message) {
  if (!IsRegularFile(path)) {
    if (message) *message = "The FileList does not exist:\n" + path;
    return -1;
  }
  const std::string folder = FileListFolder(path);
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return -1;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  // readdir promises no order; sorting makes the row order repeatable.
  std::sort(names.begin(), names.end());
  int rows = 0;
  for (const std::string& name : names) {
    if (stopRequested && stopRequested()) break;
    const std::string full = folder + name;
    // Leaves out the progress file itself; folder plus name rebuilds path exactly, so comparing
    // strings is enough.
    if (full == path || !IsRegularFile(full)) continue;
    int32_t size = 0;
    if (!ReadFileSize(full, &size)) continue;
    // A file with no entry counts as 0 bytes recorded.
    const int32_t recorded =
        static_cast<int32_t>(GetPrivateProfileIntA("FILELIST", name.c_str(), 0, path.c_str()));
    FileListRow row;
    row.index = std::to_string(++rows);
    row.name = name;
    row.totalMb = FormatMb(size);
    row.downMb = FormatMb(recorded);
    row.status = FileListStatus(size, recorded);
    if (addRow) addRow(row);
  }
  return 0;
}
