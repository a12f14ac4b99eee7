// The bare file name of a path, as the progress file keys it.
#pragma once

#include <string>

// The part after the last "/" (the local separator); a path without one is cut after its
// last "\" instead. Empty when the path has neither, or ends with the separator.
std::wstring FileNameOfPath(const std::wstring& path);
