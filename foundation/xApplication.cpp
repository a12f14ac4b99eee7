#include "foundation/xApplication.h"

#include "foundation/ProgramLocation.h"
#include "foundation/xPath.h"
#include "foundation/xTextConvert.h"

std::wstring xApplication::GetFileName() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_fileName.empty()) m_fileName = xAnsiToWide(GetExePath());
  return m_fileName;
}

std::wstring xApplication::GetFolder() { return xGetFileDir(GetFileName()); }

std::string xApplication::GetFileNameA() { return GetExePath(); }

std::string xApplication::GetFolderA() { return xGetFileDirA(GetFileNameA()); }

xApplication& xGetApplication() {
  static xApplication app;
  return app;
}
