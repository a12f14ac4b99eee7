// A client of the binary protocol that builds and reads the 48-byte header byte by byte,
// apart from the service's own header code.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/tests/support/TestPorts.h"

// Talks to a service over one loopback TCP connection, for tests that check the protocol at byte
// level. Sending puts a header in front of the payload and passes both on in one call; reading
// takes the 48 header bytes first and then the number of payload bytes that the length field
// leaves. The other fields of a reply count only when `ok` is true, which is set last: after a
// failed read the payload may hold a part. A failed connect leaves the descriptor at -1, so tests
// can ask connected() first.
struct RawReply {
  bool ok = false;
  uint8_t result = 0;
  uint8_t type = 0;
  uint16_t subType = 0;
  std::string payload;
};

class RawMsgClient {
 public:
  explicit RawMsgClient(uint16_t port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }
  ~RawMsgClient() {
    if (m_fd >= 0) ::close(m_fd);
  }
  // The object owns its descriptor; a copy would close the same one a second time.
  RawMsgClient(const RawMsgClient&) = delete;
  RawMsgClient& operator=(const RawMsgClient&) = delete;
  bool connected() const { return m_fd >= 0; }

  // Header: '#', 8, extra u16 0, result 0, type, subtype u16, length u32, session[32], 0, 3 x 0.
  static std::string Header(uint8_t type, uint16_t subType, uint32_t payloadLen,
                            const std::string& session) {
    // The zero fill already supplies the extra field, the result, the closing bytes and the
    // padding of a short session.
    std::string h(48, '\0');
    h[0] = 0x23;
    h[1] = 0x08;
    h[5] = static_cast<char>(type);
    h[6] = static_cast<char>(subType & 0xFF);
    h[7] = static_cast<char>(subType >> 8);
    // The length counts the header too and is stored low byte first: a payload of 364 bytes gives
    // 412 = 0x19C, stored as 9C 01 00 00.
    const uint32_t total = 48 + payloadLen;
    for (int i = 0; i < 4; ++i) h[8 + i] = static_cast<char>((total >> (8 * i)) & 0xFF);
    memcpy(&h[12], session.data(), session.size() < 32 ? session.size() : 32);
    return h;
  }

  bool Send(uint8_t type, uint16_t subType, const std::string& payload,
            const std::string& session = "") {
    return SendRaw(Header(type, subType, static_cast<uint32_t>(payload.size()), session) + payload);
  }
  // Sends the bytes as they are, so a test can also send a malformed header. A partial send counts
  // as failure, and MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would
  // end the test process.
  bool SendRaw(const std::string& bytes) {
    return m_fd >= 0 &&
           ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // `ms` limits each wait for more data, not the whole read, so a reply that trickles in may take
  // longer.
  RawReply Read(int ms = 3000) {
    RawReply r;
    std::string head;
    if (!ReadN(48, ms, &head)) return r;
    uint32_t total = 0;
    // The cast to uint8_t comes first because char may be signed: 0x9C would otherwise widen to
    // 0xFFFFFF9C and spoil the sum.
    for (int i = 0; i < 4; ++i) total |= static_cast<uint32_t>(static_cast<uint8_t>(head[8 + i])) << (8 * i);
    // A total below 48 would wrap around in the unsigned subtraction below; exactly 48 means an
    // empty payload.
    if (head[0] != 0x23 || total < 48) return r;
    if (!ReadN(total - 48, ms, &r.payload)) return r;
    r.result = static_cast<uint8_t>(head[4]);
    r.type = static_cast<uint8_t>(head[5]);
    r.subType = static_cast<uint16_t>(static_cast<uint8_t>(head[6]) | (static_cast<uint8_t>(head[7]) << 8));
    r.ok = true;
    return r;
  }

  // True when nothing arrives within ms.
  bool Silent(int ms) {
    pollfd p{m_fd, POLLIN, 0};
    // A peer that closes also makes the socket readable, so the result is false then as well.
    return ::poll(&p, 1, ms) == 0;
  }

  // Everything until the peer closes or ms pass without data.
  std::string ReadAll(int ms) {
    std::string out;
    char buf[4096];
    for (;;) {
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, ms) <= 0) break;
      const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  bool ReadN(size_t n, int ms, std::string* out) {
    out->clear();
    char buf[4096];
    while (out->size() < n) {
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, ms) <= 0) return false;
      // Never asks for more than is still missing, so the bytes of a following reply stay in the
      // socket for the next Read.
      const size_t want = n - out->size() < sizeof buf ? n - out->size() : sizeof buf;
      const ssize_t got = ::recv(m_fd, buf, want, 0);
      if (got <= 0) return false;
      out->append(buf, static_cast<size_t>(got));
    }
    return true;
  }
  int m_fd = -1;
};

// A port nobody listens on, kept for this test process (see TestPorts.h).
inline uint16_t FreeTcpPort() { return ReserveTcpPort(); }

// A media download request payload (364 bytes).
inline std::string MediaRequest(uint32_t kind, const std::string& dev, const std::string& file,
                                uint32_t p1 = 0, uint32_t p2 = 0) {
  // Layout: kind at 0, device at 4 (32 bytes), file at 36 (320 bytes), p1 at 356, p2 at 360.
  // Longer names are cut, shorter ones are padded with zeros, and the numbers are copied in the
  // byte order of the host.
  std::string p(364, '\0');
  memcpy(&p[0], &kind, 4);
  memcpy(&p[4], dev.data(), dev.size() < 32 ? dev.size() : 32);
  memcpy(&p[36], file.data(), file.size() < 320 ? file.size() : 320);
  memcpy(&p[356], &p1, 4);
  memcpy(&p[360], &p2, 4);
  return p;
}
