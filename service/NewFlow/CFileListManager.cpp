#include "service/NewFlow/CFileListManager.h"

namespace {

std::mutex g_instanceLock;
CFileListManager* g_instance = nullptr;

}  // namespace

CFileListManager* CFileListManager::GetInstance() {
  std::lock_guard<std::mutex> hold(g_instanceLock);
  if (!g_instance) g_instance = new CFileListManager;
  return g_instance;
}

void CFileListManager::DeleteInstance() {
  std::lock_guard<std::mutex> hold(g_instanceLock);
  delete g_instance;
  g_instance = nullptr;
}

CFileListManager::~CFileListManager() { StopWriteThread(); }

void CFileListManager::StartWriteThread() {
  std::lock_guard<std::mutex> hold(m_threadLock);
  if (!m_writer.IsRunning()) m_writer.StartThread(nullptr, nullptr);
}

void CFileListManager::StopWriteThread() {
  std::lock_guard<std::mutex> hold(m_threadLock);
  m_writer.StopThread(INFINITE);
}

uint32_t CFileListManager::CWriteThread::Run() {
  while (!WaitForStop(5000)) {
  }
  return 0;
}
