/*
 * Runs one callback or a Run override on a std::thread, with one event asking it to stop and
 * another reporting that the body returned. StartThread and StopThread come in pairs, since a
 * finished thread stays joinable until StopThread joins it.
 */
#include "foundation/CThreadBase.h"

#include <unistd.h>

#include "foundation/CFileLogger.h"
#include "platform/win/WinTypes.h"

CThreadBase::~CThreadBase() {
  if (m_thread.joinable()) StopThread(INFINITE);
}

bool CThreadBase::StartThread(Callback callback, void* context) {
  if (m_thread.joinable()) return false;
  m_callback = callback;
  m_context = context;
  // Everything the new thread reads is set before it is created, because ThreadProc may start at
  // once.
  m_stop.Reset();
  m_exit.Reset();
  try {
    m_thread = std::thread(&CThreadBase::ThreadProc, this);
  } catch (const std::system_error& e) {
    GetFileLogger()->WriteLog(2, "CThreadBase::StartThread, thread not created: %s", e.what());
    return false;
  }
  return true;
}

void CThreadBase::ThreadProc(CThreadBase* self) {
  self->m_threadId = static_cast<uint32_t>(gettid());
  self->m_exitCode = self->m_callback ? self->m_callback(self->m_context) : self->Run();
  self->m_exit.Set();
}

bool CThreadBase::StopThread(uint32_t ms) {
  if (!m_thread.joinable()) return false;
  m_stop.Set();
  // Waiting twice means that ms = 500 delays the log line by about one second.
  if (!m_exit.Wait(ms) && !m_exit.Wait(ms)) {
    GetFileLogger()->WriteLog(2, "CThreadBase::StopThread, thread %u did not end within %u ms, waiting for it",
                              m_threadId.load(), ms);
  }
  if (m_thread.get_id() == std::this_thread::get_id()) {
    m_thread.detach();  // stopped from its own body: it ends when the body returns
  } else {
    m_thread.join();
  }
  m_threadId = 0;
  m_callback = nullptr;
  m_context = nullptr;
  return true;
}
