// The file-list tool's scan: the files beside a progress file with their size on disk, the
// bytes the progress file records for them, and whether they are complete.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct FileListRow {
  std::string index;
  std::string name;
  std::string totalMb;
  std::string downMb;
  std::string status;
};

// "Unfinished" for 0 <= recorded < size, "Finished" when equal, else "Error".
const char* FileListStatus(int32_t size, int32_t recorded);
// The folder of the progress file, up to and including its last "/"; empty when none.
std::string FileListFolder(const std::string& path);
// The clipboard confirmation for a copied name (names over 40 characters shortened).
std::string ClipboardNotice(const std::string& name);

// Rows in name order. 0 after a finished (or stopped) scan; -1 with *message set when the
// progress file does not exist, -1 when the folder cannot be listed.
int ScanFileList(const std::string& path, const std::function<bool()>& stopRequested,
                 const std::function<void(const FileListRow&)>& addRow, std::string* message);
