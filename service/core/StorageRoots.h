// The storage folders of this server ("<folder of a storage drive>/gStorage/"), and the test
// that a path from the shared database names a regular file inside one of them.
#pragma once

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

}  // namespace DownSvrUtils

using DownSvrUtils::IsStorageFile;
using DownSvrUtils::PathPresent;
