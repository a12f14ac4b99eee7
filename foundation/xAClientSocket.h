// A TCP client on two threads of its own that reports to its owner through its hidden window:
// a connect-and-receive thread and a send thread that drains a queue of outgoing blocks.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "foundation/xClientSocket.h"
#include "platform/win/WinEvent.h"
#include "foundation/xMemoryStream.h"
#include "foundation/xObject.h"
#include "foundation/xRingBuffer.h"
#include "foundation/xRingListSafeT.h"
#include "foundation/xThread.h"
#include "foundation/xUtilWindow.h"

#define WM_ACLIENT_CONNECT (WM_USER + 1000)  // wParam 1 connected, 0 failed
#define WM_ACLIENT_SENT (WM_USER + 1001)     // wParam bytes sent, 0 on failure
#define WM_ACLIENT_RECEIVED (WM_USER + 1002) // wParam bytes received

class xAClientSocket : public xObject {
 public:
  xAClientSocket();
  ~xAClientSocket() override;
  xAClientSocket(const xAClientSocket&) = delete;
  xAClientSocket& operator=(const xAClientSocket&) = delete;

  void Open(const std::string& host, int port);
  // False, with one log line, when ten blocks are still queued or being sent.
  bool Send(const void* data, unsigned length);
  void Close();

  static intptr_t WindowProc(xUtilWindow* hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
  void OnMessage(uint32_t message, uintptr_t wParam);
  void StartSendThread();

  // The owner's message loop: dispatches what the threads posted (see xUtilWindow).
  int PumpMessages(int timeoutMs, void (*seen)(const xWindowMessage&, void*) = nullptr, void* context = nullptr) {
    return m_hwnd->PumpMessages(timeoutMs, seen, context);
  }
  // Moves up to n received bytes to dst; returns how many.
  uint32_t ReadReceived(void* dst, uint32_t n);
  std::wstring GetLastErrorText() const;
  xClientSocket* GetClient() { return m_client; }

 private:
  static void ConnectAndReceive(xThread* thread, void* self);
  static void SendLoop(xThread* thread, void* self);
  void SetErrorText(const std::wstring& text);
  void StopThread(xThread*& thread);

  xClientSocket* m_client;
  xThread* m_recvThread = nullptr;
  xThread* m_sendThread = nullptr;
  xRingListSafeT<xMemoryStream> m_sendQueue;
  xRingBuffer* m_recvBuffer;
  std::mutex m_recvLock;  // the owner reads what the receive thread appends
  // Set while Close ends the threads; a connect finishing meanwhile gives up.
  std::mutex m_closeLock;
  bool m_closing = false;
  xUtilWindow* m_hwnd;
  WinEvent m_sendEvent;
  std::string m_host;
  int m_port = 0;
  mutable std::mutex m_errorLock;
  std::wstring m_errorText;
};
