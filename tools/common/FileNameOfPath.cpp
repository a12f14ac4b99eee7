/*
 * Searches for "/" first, so a "\" inside a local name survives the cut.
 */
#include "tools/common/FileNameOfPath.h"

std::wstring FileNameOfPath(const std::wstring& path) {
  size_t cut = path.rfind(L'/');
  if (cut == std::wstring::npos) cut = path.rfind(L'\\');
  if (cut == std::wstring::npos) return std::wstring();
  return path.substr(cut + 1);
}
