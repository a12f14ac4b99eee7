/*
 * Runs a TCP connection on two worker threads and reports to the owner by posted window messages.
 * Open starts the first thread, which connects and then appends incoming bytes to a ring buffer
 * that ReadReceived empties. Send puts blocks into a queue; the second thread, which drains it, is
 * started when the connected message is dispatched, so the owner has to pump messages for data to
 * go out. Close stops both threads before it closes the socket they share.
 */
#include "foundation/xAClientSocket.h"

#include "foundation/CFileLogger.h"
#include "foundation/xTextConvert.h"

namespace {
constexpr int kReceiveChunk = 102400;
}

xAClientSocket::xAClientSocket()
    : m_client(new xClientSocket), m_recvBuffer(new xRingBuffer), m_hwnd(CreateUtilWindow()) {
  m_hwnd->SetWindowProc(&xAClientSocket::WindowProc);
}

// Close comes first because both threads use the window, the client and the buffer released after
// it.
xAClientSocket::~xAClientSocket() {
  Close();
  DestroyUtilWindow(m_hwnd);
  delete m_client;
  delete m_recvBuffer;
}

// Returns before the connection exists. Closing first also means that no thread reads m_host and
// m_port while they change.
void xAClientSocket::Open(const std::string& host, int port) {
  Close();
  m_host = host;
  m_port = port;
  m_recvThread = new xThread;
  m_recvThread->SetCallback(&xAClientSocket::ConnectAndReceive, this);
  m_recvThread->Start();
}

bool xAClientSocket::Send(const void* data, unsigned length) {
  xMemoryStream* slot = m_sendQueue.GetWriteSlot();
  if (!slot) {
    GetFileLogger()->WriteLog(2, "xAClientSocket::Send: send queue full, %u bytes refused", length);
    return false;
  }
  slot->Write(data, length, nullptr);
  // Commit before Set, so the woken thread finds the block. True means queued, not sent.
  m_sendQueue.CommitWrite();
  m_sendEvent.Set();
  return true;
}

void xAClientSocket::StopThread(xThread*& thread) {
  if (!thread) return;
  thread->StopAndWait();
  delete thread;
  thread = nullptr;
}

// The flag and the shutdown share one lock with the check in ConnectAndReceive: a finished connect
// either sees m_closing and leaves, or has passed the check and its socket gets the shutdown.
void xAClientSocket::Close() {
  {
    std::lock_guard<std::mutex> lock(m_closeLock);
    m_closing = true;
    // The shutdown makes a blocked receive return; the socket is closed only once no
    // thread can still use it, or a reused descriptor could be read or written.
    m_client->Shutdown();
  }
  StopThread(m_recvThread);
  StopThread(m_sendThread);
  m_client->Close();
  // Cleared only after both threads are gone, so a later Open is not refused.
  std::lock_guard<std::mutex> lock(m_closeLock);
  m_closing = false;
}

// The function is static, so lParam carries the object. A failed connect posts wParam 0 and starts
// no send thread.
intptr_t xAClientSocket::WindowProc(xUtilWindow*, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == WM_ACLIENT_CONNECT && wParam == 1) reinterpret_cast<xAClientSocket*>(lParam)->StartSendThread();
  return 0;
}

void xAClientSocket::OnMessage(uint32_t message, uintptr_t wParam) {
  if (message == WM_ACLIENT_CONNECT && wParam == 1) StartSendThread();
}

// The test keeps a second connected message from starting another thread. m_sendThread has no
// lock, so call this and Close from the same thread.
void xAClientSocket::StartSendThread() {
  if (m_sendThread) return;
  m_sendThread = new xThread;
  m_sendThread->SetCallback(&xAClientSocket::SendLoop, this);
  m_sendThread->Start();
}

// Asking for 100 bytes with 30 buffered copies 30 and returns 30.
uint32_t xAClientSocket::ReadReceived(void* dst, uint32_t n) {
  std::lock_guard<std::mutex> lock(m_recvLock);
  if (n > m_recvBuffer->GetLength()) n = m_recvBuffer->GetLength();
  m_recvBuffer->Read(dst, n);
  return n;
}

std::wstring xAClientSocket::GetLastErrorText() const {
  std::lock_guard<std::mutex> lock(m_errorLock);
  return m_errorText;
}

void xAClientSocket::SetErrorText(const std::wstring& text) {
  std::lock_guard<std::mutex> lock(m_errorLock);
  m_errorText = text;
}

void xAClientSocket::ConnectAndReceive(xThread* thread, void* context) {
  auto* self = static_cast<xAClientSocket*>(context);
  intptr_t me = reinterpret_cast<intptr_t>(self);
  if (!self->m_client->ConnectRetry(xA2W(self->m_host), self->m_port)) {
    self->SetErrorText(self->m_client->GetLastErrorText());
    self->m_hwnd->PostMessage(WM_ACLIENT_CONNECT, 0, me);
    return;
  }
  {
    // Close shut down the socket before this connect made it: nothing would wake a receive.
    std::lock_guard<std::mutex> lock(self->m_closeLock);
    if (self->m_closing) return;
  }
  // Posted before the first receive, so the connected message goes ahead of those for data.
  self->m_hwnd->PostMessage(WM_ACLIENT_CONNECT, 1, me);
  std::unique_ptr<char[]> chunk(new char[kReceiveChunk]);
  while (!thread->IsTerminated()) {
    // Receive sets this only when it has a time limit, so it must start false. It tells a timeout
    // from a closed peer, since both return 0.
    bool timedOut = false;
    int n = self->m_client->Receive(chunk.get(), kReceiveChunk, &timedOut);
    if (n > 0) {
      std::lock_guard<std::mutex> lock(self->m_recvLock);
      // Append can succeed and still lose bytes; a changed drop count reveals that.
      uint32_t drops = self->m_recvBuffer->GetDropCount();
      if (!self->m_recvBuffer->Append(chunk.get(), uint32_t(n)) || self->m_recvBuffer->GetDropCount() != drops) {
        GetFileLogger()->WriteLog(2, "xAClientSocket::ConnectAndReceive: receive buffer full, buffered bytes dropped");
      }
      self->m_hwnd->PostMessage(WM_ACLIENT_RECEIVED, uintptr_t(n), me);
    } else if (!timedOut) {
      return;  // peer closed or the receive failed
    }
  }
}

void xAClientSocket::SendLoop(xThread* thread, void* context) {
  auto* self = static_cast<xAClientSocket*>(context);
  intptr_t me = reinterpret_cast<intptr_t>(self);
  while (!thread->IsTerminated()) {
    // The time limit lets an idle loop look at the terminated flag about once a second.
    if (!self->m_sendEvent.Wait(1000)) continue;
    // Reset before draining, so a block queued meanwhile sets it again and is not missed.
    self->m_sendEvent.Reset();
    while (xMemoryStream* stream = self->m_sendQueue.Pop()) {
      // A send that breaks off partway returns the bytes already gone, so the posted count can be
      // below the block size.
      int sent = self->m_client->Send(reinterpret_cast<const char*>(stream->GetBuffer()), int(stream->GetSize()));
      if (sent <= 0) {
        self->SetErrorText(self->m_client->GetLastErrorText());
        sent = 0;
      }
      // Cleared before the release, because afterwards Send may be filling the same slot.
      stream->Clear();
      self->m_sendQueue.ReleaseRead();
      self->m_hwnd->PostMessage(WM_ACLIENT_SENT, uintptr_t(sent), me);
    }
  }
}
