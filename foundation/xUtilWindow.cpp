/*
 * Posting threads append to a locked queue; the pumping thread takes the whole queue at once and
 * runs it in posting order.
 */
#include "foundation/xUtilWindow.h"

#include <chrono>

void xUtilWindow::PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_queue.push_back({message, wParam, lParam});
  }
  m_posted.notify_one();
}

int xUtilWindow::PumpMessages(int timeoutMs, void (*seen)(const xWindowMessage&, void*), void* context) {
  std::deque<xWindowMessage> batch;
  {
    std::unique_lock<std::mutex> lock(m_lock);
    // The predicate covers messages posted before the wait began and spurious wake-ups; after a
    // time-out the batch is empty and the result 0.
    m_posted.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_queue.empty(); });
    batch.swap(m_queue);
  }
  // Run outside the lock: a procedure may post again.
  for (const auto& m : batch) {
    if (m_proc) m_proc(this, m.message, m.wParam, m.lParam);
    if (seen) seen(m, context);
  }
  return int(batch.size());
}

xUtilWindow* CreateUtilWindow() { return new xUtilWindow; }

void DestroyUtilWindow(xUtilWindow* hwnd) { delete hwnd; }
