#include "foundation/xApplication.h"

#include <unistd.h>

#include <vector>

#include "foundation/xPath.h"
#include "foundation/xTextConvert.h"

namespace {

// The module file name of the process: the target of /proc/self/exe.
std::string ReadExePath() {
  std::vector<char> buf(4096);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return {};
  return std::string(buf.data(), static_cast<size_t>(n));
}

}  // namespace

std::wstring xApplication::GetFileName() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_fileName.empty()) m_fileName = xAnsiToWide(ReadExePath());
  return m_fileName;
}

std::wstring xApplication::GetFolder() { return xGetFileDir(GetFileName()); }

std::string xApplication::GetFileNameA() { return ReadExePath(); }

std::string xApplication::GetFolderA() { return xGetFileDirA(GetFileNameA()); }

xApplication& xGetApplication() {
  static xApplication app;
  return app;
}
