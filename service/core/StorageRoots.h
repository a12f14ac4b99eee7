// The storage folders of this server ("<folder of a storage drive>/gStorage/"), and the test
// that a path from the shared database names a regular file inside one of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace DownSvrUtils {

// Set when the storage drives are known (start-up, drive changes); each ends with "/".
void SetStorageRoots(const std::vector<std::string>& roots);
std::vector<std::string> GetStorageRoots();

// Something (file, folder, link) stands at the path.
bool PathPresent(const std::string& path);
// A regular file (not a link) whose canonical path lies inside a storage root.
bool IsStorageFile(const std::string& path);

// A storage file opened for reading; the descriptor is closed with the object.
struct StorageFile {
  StorageFile() = default;
  StorageFile(const StorageFile&) = delete;
  StorageFile& operator=(const StorageFile&) = delete;
  ~StorageFile();
  // The descriptor for a new owner; the object holds none afterwards.
  int Release();

  int fd = -1;
  uint64_t size = 0;
};

enum class StorageOpen {
  kOpened,
  kMissing,   // nothing at the path, which lies inside a storage root
  kRefused,   // outside the roots, a link, not a regular file, or missing outside the roots
  kFailed,    // inside a root, but the open failed
  kNoSize,    // opened, but its size could not be read
};

// Opens the path read-only without following a link at its end and close-on-exec; the size
// comes from the descriptor, and the file opened (not the name, which may change meanwhile)
// must be a regular file inside a storage root.
StorageOpen OpenStorageFile(const std::string& path, StorageFile& file);

}  // namespace DownSvrUtils

using DownSvrUtils::IsStorageFile;
using DownSvrUtils::PathPresent;
