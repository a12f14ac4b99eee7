/*
 * Polls on its own thread: ReadProcess waits one period, ReadOnce connects, makes one exchange and
 * stores the reply, and the code goes to the poster. m_lock guards the records, total, socket and
 * stop flag, while the port source, poster and period are set before the thread starts.
 */
#include "config/CStatusPoller.h"

#include <sys/socket.h>

#include "config/StatusRecord.h"
#include "foundation/CFileLogger.h"
#include "platform/netwire/NetMsgTypes.h"
#include "platform/netwire/NetRequestClient.h"

namespace {

constexpr DWORD kConnectMs = 3000;
constexpr DWORD kExchangeMs = 30000;

}  // namespace

bool CStatusPoller::Start(PortSource port, Poster post, uint32_t periodMs) {
  m_port = std::move(port);
  m_post = std::move(post);
  m_periodMs = periodMs;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Cleared before the thread starts; left set by an earlier Stop, it would shut down every new
    // connection.
    m_stopping = false;
  }
  return m_thread.StartThread(&CStatusPoller::ThreadProc, this);
}

void CStatusPoller::Stop() {
  {
    // Shut the socket down so that a pending exchange fails now; the poller closes it.
    std::lock_guard<std::mutex> hold(m_lock);
    m_stopping = true;
    if (m_socket != INVALID_SOCKET) ::shutdown(m_socket, SHUT_RDWR);
  }
  // The wait is made without m_lock, since ReadOnce takes that lock to finish and the two would
  // otherwise block each other.
  m_thread.StopThread(INFINITE);
  std::lock_guard<std::mutex> hold(m_lock);
  CloseSocket();
}

void CStatusPoller::CloseSocket() {
  if (m_socket == INVALID_SOCKET) return;
  ::CloseSocket(m_socket);
  // Forgetting the handle makes a second call do nothing and keeps Stop from shutting down a
  // reused descriptor.
  m_socket = INVALID_SOCKET;
}

uint32_t CStatusPoller::ThreadProc(void* self) {
  static_cast<CStatusPoller*>(self)->ReadProcess();
  return 0;
}

void CStatusPoller::ReadProcess() {
  while (!m_thread.WaitForStop(m_periodMs)) {
    const int code = ReadOnce(m_port ? m_port() : 0);
    // A page being destroyed gets nothing more.
    if (m_post && !m_thread.WaitForStop(0)) m_post(code);
  }
}

int CStatusPoller::ReadOnce(WORD port) {
  SOCKET s = INVALID_SOCKET;
  if (ConnectWithTimeout(&s, "127.0.0.1", port, kConnectMs) != 0) {
    GetFileLogger()->WriteLog(2, "CDlgStatus::ReadProcess Read status failed--Invalid socket [%u]", port);
    return kNoConnection;
  }
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_socket = s;
    // Stop may have come during the connect, when m_socket held nothing to shut down; the exchange
    // must then fail at once here.
    if (m_stopping) ::shutdown(s, SHUT_RDWR);
  }
  BYTE result = 0;
  BYTE* reply = nullptr;
  DWORD length = 0;
  int code = kGood;
  if (NetSendAndRecv(s, "", NET_MSG_TYPE_DOWN_SVR, NET_SUB_DOWN_STATUS, nullptr, 0, NET_SUB_DOWN_STATUS_ACK, &result,
                     &reply, &length, kExchangeMs, kExchangeMs) != 0) {
    GetFileLogger()->WriteLog(
        2, "CDlgStatus::ReadProcess Read status failed--NetSendAndRecv fail, ucResult:%d, RecvLen:%d [%u]",
        result, static_cast<int>(length), port);
    code = kExchangeFailed;
  } else if (result != GPS_OK || !reply || length == 0) {
    GetFileLogger()->WriteLog(
        2, "CDlgStatus::ReadProcess Read status failed--ucResult != GPS_OK, ucResult:%d, RecvLen:%d [%u]",
        result, static_cast<int>(length), port);
    code = kServiceError;
  } else if (length < 8) {
    code = kShortReply;
  } else {
    std::lock_guard<std::mutex> hold(m_lock);
    code = ParseStatusPayload(reply, length, port, &m_records, &m_deviceTotal);
  }
  // The buffer is freed on every path after the exchange; deleting null does nothing.
  delete[] reply;
  std::lock_guard<std::mutex> hold(m_lock);
  CloseSocket();
  return code;
}
