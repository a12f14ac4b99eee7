// The hidden tool window of a worker object: a message queue that the owner's thread pumps.
// Worker threads post to it; PumpMessages hands each message to the window procedure on the
// owner's thread, as a window would.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#define WM_USER 0x0400

struct xWindowMessage {
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
};

class xUtilWindow {
 public:
  using WindowProc = intptr_t (*)(xUtilWindow* hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);

  xUtilWindow() = default;
  xUtilWindow(const xUtilWindow&) = delete;
  xUtilWindow& operator=(const xUtilWindow&) = delete;

  void SetWindowProc(WindowProc proc) { m_proc = proc; }
  void PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
  // Dispatches queued messages, waiting up to timeoutMs for the first; returns how many ran.
  // Each dispatched message is also handed to `seen` when given.
  int PumpMessages(int timeoutMs, void (*seen)(const xWindowMessage&, void*) = nullptr, void* context = nullptr);

 private:
  std::mutex m_lock;
  std::condition_variable m_posted;
  std::deque<xWindowMessage> m_queue;
  WindowProc m_proc = nullptr;
};

xUtilWindow* CreateUtilWindow();
void DestroyUtilWindow(xUtilWindow* hwnd);
