/*
 * Serves one TCP connection at a time on a loopback port, in a thread that runs from construction
 * to destruction. For each connection it reads a request header, counts it, and then answers,
 * stays silent or hangs up, as the flags say. The flags are atomics, while result and payload
 * change together under a mutex so that an answer never mixes two settings. Payload and MakeRecord
 * build the bytes that tests hand in as the answer.
 */
#include "config/tests/support/StatusPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/netwire/NetMsgHeader.h"

StatusPeer::StatusPeer() {
  m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  ::listen(m_listen, 8);
  // The port was left at 0, so bind picked a free one; getsockname writes it back into addr.
  socklen_t len = sizeof(addr);
  ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
  m_port = ntohs(addr.sin_port);
  m_thread = std::thread(&StatusPeer::Loop, this);
}

StatusPeer::~StatusPeer() {
  // The listening socket may only be closed after the join, because Loop uses it until it ends.
  m_stop = true;
  m_thread.join();
  ::close(m_listen);
}

void StatusPeer::SetReply(uint8_t result, std::vector<uint8_t> payload) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_result = result;
  m_payload = std::move(payload);
}

void StatusPeer::Loop() {
  while (!m_stop) {
    pollfd p{m_listen, POLLIN, 0};
    // The 20 ms limit brings an idle loop back to its check of m_stop.
    if (::poll(&p, 1, 20) <= 0) continue;
    const int c = ::accept(m_listen, nullptr, nullptr);
    if (c < 0) continue;
    NetMsgHeader req{};
    size_t got = 0;
    // TCP may deliver the header in pieces. A client that closes early leaves got short, and then
    // no answer is sent.
    while (got < sizeof(req)) {
      const ssize_t n = ::recv(c, reinterpret_cast<char*>(&req) + got, sizeof(req) - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ++m_requests;
    m_lastSubType = req.wSubType;
    // Anything more the client sends is read and dropped; recv returning 0 or less means it has
    // closed.
    while (m_silent && !m_stop) {
      pollfd q{c, POLLIN, 0};
      char b;
      if (::poll(&q, 1, 20) > 0 && ::recv(c, &b, 1, 0) <= 0) break;  // the client gave up
    }
    if (!m_drop && !m_silent && got == sizeof(req)) {
      std::vector<uint8_t> out;
      {
        // The answer is copied under the lock and sent after it, so SetReply does not wait for the
        // network.
        std::lock_guard<std::mutex> hold(m_lock);
        NetMsgHeader head{};
        head.cMark = NET_MSG_MARK;
        head.cVersion = NET_MSG_VERSION;
        head.cResult = m_result;
        head.cMsgType = req.cMsgType;
        head.wSubType = 14;
        // The length covers the header as well as the payload.
        head.dwLength = static_cast<DWORD>(sizeof(head) + m_payload.size());
        out.resize(sizeof(head));
        std::memcpy(out.data(), &head, sizeof(head));
        out.insert(out.end(), m_payload.begin(), m_payload.end());
      }
      ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
    }
    ::close(c);
  }
}

std::vector<uint8_t> StatusPeer::Payload(int32_t devices, const std::vector<DownRecInfo>& records,
                                         int32_t count) {
  // A negative count stands for the real number of records. Another value is written as given, so
  // a test can claim 50 records and supply 2.
  if (count < 0) count = static_cast<int32_t>(records.size());
  std::vector<uint8_t> p(8 + records.size() * sizeof(DownRecInfo));
  std::memcpy(p.data(), &devices, 4);
  std::memcpy(p.data() + 4, &count, 4);
  for (size_t i = 0; i < records.size(); ++i)
    std::memcpy(p.data() + 8 + i * sizeof(DownRecInfo), &records[i], sizeof(DownRecInfo));
  return p;
}

DownRecInfo MakeRecord(const char* idno, const char* file, uint32_t length, uint32_t done,
                       uint32_t speed, const char* vehicle, const char* ip) {
  DownRecInfo r;
  // Zeroing leaves the start time unset and, as each strncpy stops one byte short of its field,
  // keeps every text terminated.
  std::memset(&r, 0, sizeof(r));
  std::strncpy(r.szDevIDNO, idno, sizeof(r.szDevIDNO) - 1);
  std::strncpy(r.szDevFile, file, sizeof(r.szDevFile) - 1);
  std::strncpy(r.szVehiName, vehicle, sizeof(r.szVehiName) - 1);
  std::strncpy(r.szDevIP, ip, sizeof(r.szDevIP) - 1);
  std::snprintf(r.szLocalFile, sizeof(r.szLocalFile), "/srv/d/gStorage/%s", file);
  r.dwFileLen = length;
  r.dwDownLen = done;
  r.dwSpeedKB = speed;
  return r;
}
