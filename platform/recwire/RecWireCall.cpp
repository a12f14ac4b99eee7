/*
 * Runs one request on a thread of its own: it asks the directory for the device's gateway, sends
 * the request there and passes replies on until the end message. m_fd is the one socket in use at
 * a time; m_mutex guards its opening, closing and shutdown, so that Stop can interrupt a blocked
 * read from another thread.
 */
#include "platform/recwire/RecWireCall.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

bool RecWireCall::Start(const std::string& ip, uint16_t port, WORD subType, std::string request,
                        ReplyFn reply, EndFn end) {
  // A thread that has finished stays joinable until Stop, so the call refuses a new request until
  // then.
  if (m_thread.joinable()) return false;
  m_reply = std::move(reply);
  m_end = std::move(end);
  m_thread = std::thread(&RecWireCall::Run, this, ip, port, subType, std::move(request));
  return true;
}

void RecWireCall::Stop() {
  // Set before the lock is taken: either Connect sees the flag, or the socket already exists and
  // is shut down here.
  m_stop = true;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd >= 0) shutdown(m_fd, SHUT_RDWR);
  }
  if (!m_thread.joinable()) return;
  // A callback stopping its own call cannot join itself; the thread is detached and finishes
  // alone.
  if (m_thread.get_id() == std::this_thread::get_id()) {
    m_thread.detach();
  } else {
    m_thread.join();
  }
}

void RecWireCall::Run(std::string ip, uint16_t port, WORD subType, std::string request) {
  const int code = Exchange(ip, port, subType, request);
  Disconnect();
  // The functions may hold the last reference to the owner of this call: once they are
  // dropped, nothing of this object is touched again.
  ReplyFn reply = std::move(m_reply);
  EndFn end = std::move(m_end);
  // A stopped call ends silently; -1 is internal and never reaches the end function.
  if (!m_stop && code >= 0) end(code);
}

// Connects m_fd to the address; 0, or the code of the failure (-1 when stopped).
int RecWireCall::Connect(const std::string& ip, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // Only numeric IPv4 addresses are accepted; names are not looked up.
  if (port == 0 || inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) return GPS_ERR_DEV_CNT_FAILED;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stop) return -1;
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return GPS_ERR_DEV_CNT_FAILED;
  }
  // Connects without the lock, since holding it would block Stop.
  if (connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    return m_stop ? -1 : GPS_ERR_DEV_CNT_FAILED;
  }
  int one = 1;
  setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return 0;
}

void RecWireCall::Disconnect() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Closing and resetting under the lock keeps Stop from shutting down a descriptor number that
  // has been reused.
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
}

// Asks the media directory which gateway serves the device; 0 and its address, or a code.
int RecWireCall::Locate(const std::string& ip, uint16_t port, const std::string& devIDNO, std::string* gatewayIp,
                        uint16_t* gatewayPort) {
  int code = Connect(ip, port);
  if (code != 0) return code;
  RecWireLocate request{};
  RecWireSetText(request.szDevIDNO, sizeof(request.szDevIDNO), devIDNO);
  if (!RecWireSend(m_fd, RECWIRE_LOCATE, 0, &request, sizeof(request))) return m_stop ? -1 : GPS_ERR_DEV_NO_RESP;
  bool found = false;
  RecWireMsg msg;
  for (;;) {
    // Error returns leave the socket open; Run closes it.
    if (!RecWireRecv(m_fd, &msg)) return m_stop ? -1 : GPS_ERR_DEV_NO_RESP;
    if (msg.subType == RECWIRE_END) {
      code = msg.result;
      break;
    }
    // Other messages are ignored, and if several gateways arrive the last one counts.
    if (RecWireParseGateway(msg, gatewayIp, gatewayPort)) found = true;
  }
  // Closed before the gateway is contacted, because Connect overwrites m_fd.
  Disconnect();
  // A successful end without a gateway still leaves nowhere to send the request.
  if (code == 0 && !found) code = GPS_ERR_DEV_CNT_FAILED;
  return m_stop ? -1 : code;
}

// The final code, or -1 when the call was stopped or the caller ended it.
int RecWireCall::Exchange(const std::string& ip, uint16_t port, WORD subType, const std::string& request) {
  std::string gatewayIp;
  uint16_t gatewayPort = 0;
  int code = Locate(ip, port, RecWireRequestDevice(subType, request), &gatewayIp, &gatewayPort);
  if (code != 0) return code;
  code = Connect(gatewayIp, gatewayPort);
  if (code != 0) return code;
  if (!RecWireSend(m_fd, subType, 0, request.data(), static_cast<uint32_t>(request.size()))) {
    return m_stop ? -1 : GPS_ERR_DEV_NO_RESP;
  }
  RecWireMsg msg;
  while (!m_stop) {
    if (!RecWireRecv(m_fd, &msg)) return m_stop ? -1 : GPS_ERR_DEV_NO_RESP;
    // The end message itself is not passed to the reply function; only its result byte is used.
    if (msg.subType == RECWIRE_END) return msg.result;
    if (!m_reply(msg)) return -1;
  }
  return -1;
}
