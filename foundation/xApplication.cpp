/*
 * Reports the path and folder of a module or of the executable, with one mutex guarding both the
 * module pointer and the cached wide name.
 */
#include "foundation/xApplication.h"

#include "foundation/ProgramLocation.h"
#include "foundation/xPath.h"
#include "foundation/xTextConvert.h"

void xApplication::SetInstance(const void* module) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_module = module;
}

std::wstring xApplication::GetFileName() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_fileName.empty()) m_fileName = xAnsiToWide(m_module ? GetModulePath(m_module) : GetExePath());
  return m_fileName;
}

std::wstring xApplication::GetFolder() { return xGetFileDir(GetFileName()); }

std::string xApplication::GetFileNameA() {
  // Copied under the lock, so the path lookup itself runs without holding it.
  const void* module;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    module = m_module;
  }
  return module ? GetModulePath(module) : GetExePath();
}

std::string xApplication::GetFolderA() { return xGetFileDirA(GetFileNameA()); }

xApplication& xGetApplication() {
  // Built on first use; the language makes this initialization thread-safe.
  static xApplication app;
  return app;
}
