/*
 * Plays the login server from one poll loop that watches standard input, a TCP listener, a UDP
 * socket and the connected clients. Control lines change the stored answers or push notifications,
 * and later requests are answered from that state. Bytes from a client gather in its own buffer
 * until a whole message is there, which is then dispatched by type and sub-type. A login gives the
 * client a session string; notifications go only to clients holding one, and status reports and
 * server requests are printed as ok or bad against it. Listen must succeed before Run, which polls
 * the sockets it opened.
 */
#include "testbed/loginsim/LoginSim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "platform/recwire/RecWire.h"
#include "platform/signon/SignonProtocol.h"

namespace {

// The service's messages to the login server, written here again on purpose: a test peer
// keeps its own copy so that a wrong number in NetMsgTypes.h shows up as a failed exchange.
constexpr uint8_t kTypeStatus = 0x41;
constexpr uint16_t kSubStatus = 0x23;
constexpr uint8_t kTypeDownSvr = 0x44;
constexpr uint16_t kSubServerInfo = 1;
constexpr uint16_t kSubServerInfoAck = 2;
constexpr size_t kServerInfoLen = 640;
// Status lists of many devices are longer than any login message.
constexpr size_t kMaxPayload = 64 * 1024;

// Flushed line by line: stdout to a pipe is block-buffered, and a test waiting for a line would
// not see it in time.
void Print(const std::string& line) {
  printf("%s\n", line.c_str());
  fflush(stdout);
}

// The size bounds the search for the terminator, so a field filled to its last byte is still read
// within its limits.
std::string Text(const char* p, size_t size) { return std::string(p, strnlen(p, size)); }

// Copies at most size - 1 characters over a zeroed field, so the text is always terminated: 40
// characters into a 40-byte field lose the last one. The size must be at least 1.
void CopyText(char* out, size_t size, const std::string& text) {
  memset(out, 0, size);
  memcpy(out, text.data(), std::min(text.size(), size - 1));
}

}  // namespace

LoginSim::LoginSim(LoginSimOptions options) : m_options(std::move(options)) {}

LoginSim::~LoginSim() {
  for (Client& c : m_clients) CloseClient(c);
  if (m_listen >= 0) close(m_listen);
  if (m_udp >= 0) close(m_udp);
}

bool LoginSim::Listen() {
  m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  m_udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (m_listen < 0 || m_udp < 0) return false;
  int on = 1;
  setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(m_udp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // A free port for both: take the TCP one, then bind UDP to the same number; retry when
  // that number is taken for UDP.
  for (int tries = 0; tries < 20; ++tries) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(m_options.port);
    // With port 0 the kernel picks the number. The address is rebuilt on each try, so a retry asks
    // for a new one.
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    socklen_t len = sizeof addr;
    // Puts the number actually bound into addr, which the UDP bind below then uses.
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    if (bind(m_udp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      m_port = ntohs(addr.sin_port);
      return listen(m_listen, 16) == 0;
    }
    // A port asked for by number is not negotiable, so there is nothing to retry.
    if (m_options.port) return false;
    // A bound socket cannot be bound again, so the TCP one is replaced. The UDP socket failed to
    // bind and can be used for the next try.
    close(m_listen);
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  return false;
}

void LoginSim::Run() {
  for (;;) {
    // Slots 0 to 2 are fixed and clients start at 3. When the input has ended its slot holds -1,
    // which poll ignores, so the other positions do not shift.
    std::vector<pollfd> fds = {
        {m_stdinOpen ? 0 : -1, POLLIN, 0}, {m_listen, POLLIN, 0}, {m_udp, POLLIN, 0}};
    for (const Client& c : m_clients) fds.push_back({c.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) {
      char buf[4096];
      ssize_t n = read(0, buf, sizeof buf);
      if (n <= 0) {  // the control input ended
        if (m_options.exitOnEof) return;
        m_stdinOpen = false;
        // Other events of this round are not lost: poll reports them again while their data is
        // unread.
        continue;
      }
      m_stdin.append(buf, static_cast<size_t>(n));
      size_t eol;
      // One read may bring several lines or part of one; the unfinished rest waits in m_stdin.
      while ((eol = m_stdin.find('\n')) != std::string::npos) {
        std::string line = m_stdin.substr(0, eol);
        m_stdin.erase(0, eol + 1);
        if (!ControlLine(line)) return;
      }
    }
    if (fds[1].revents) {
      int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) m_clients.push_back(Client{fd, {}, {}});
    }
    if (fds[2].revents) HandleDatagram();
    // Clients were polled in order; handle those that were readable, then drop the closed.
    const size_t polled = fds.size() - 3;
    // A client accepted in this round has no poll entry: with two polled clients and one new, fds
    // holds 5 entries and only indexes 0 and 1 are handled. Closed clients stay in the list until
    // the loop is done, so that index i still matches fds[i + 3].
    for (size_t i = 0; i < polled && i < m_clients.size(); ++i) {
      if (fds[i + 3].revents && !HandleClient(m_clients[i])) CloseClient(m_clients[i]);
    }
    m_clients.erase(std::remove_if(m_clients.begin(), m_clients.end(),
                                   [](const Client& c) { return c.fd < 0; }),
                    m_clients.end());
  }
}

// Returns false only for "quit". A bad line prints an ERROR and the server goes on. The "OK" comes
// after the command has taken effect, so a test that has read it can rely on the new state.
bool LoginSim::ControlLine(const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  if (cmd.empty()) return true;
  if (cmd == "quit") {
    Print("OK quit");
    return false;
  }
  if (cmd == "config") {
    std::string word;
    in >> word;
    // Base 0 accepts decimal and hexadecimal: "0x10" gives 16. The value is also kept for the
    // acknowledgement of later logins.
    m_options.config = static_cast<uint32_t>(strtoul(word.c_str(), nullptr, 0));
    Notify(SIGNON_SUB_CONFIG, &m_options.config, sizeof m_options.config);
  } else if (cmd == "device") {
    SignonDeviceNotify n{};
    std::string idno;
    in >> n.kind >> idno;
    CopyText(n.devIdno, sizeof n.devIdno, idno);
    Notify(SIGNON_SUB_DEVICE_NOTIFY, &n, sizeof n);
  } else if (cmd == "server") {
    uint32_t code = 0;
    in >> code;
    Notify(SIGNON_SUB_SERVER_NOTIFY, &code, sizeof code);
  } else if (cmd == "reset") {
    for (Client& c : m_clients) {
      if (c.session.empty()) continue;
      // The old session stops being known at once, so a client that goes on using it is printed as
      // bad.
      c.session = NewSession();
      char text[SIGNON_TEXT_LEN];
      CopyText(text, sizeof text, c.session);
      Send(c.fd, SIGNON_MSG_TYPE, SIGNON_SUB_SESSION_RESET, 0, text, sizeof text);
    }
  } else if (cmd == "info") {
    in >> m_infoMode;
  } else if (cmd == "wlan") {
    in >> m_wlanIp1 >> m_wlanIp2 >> m_wlanPort;
  } else if (cmd == "login") {
    in >> m_loginResult;
  } else if (cmd == "mute") {
    std::string on;
    in >> on;
    m_mute = on == "on";
  } else if (cmd == "down") {
    if (!DownControl(in)) {
      Print("ERROR bad down line");
      return true;
    }
  } else if (cmd == "kick") {
    // This only closes the sockets and marks the entries; Run removes them at the end of the
    // round.
    for (Client& c : m_clients) CloseClient(c);
  } else {
    Print("ERROR unknown command " + cmd);
    return true;
  }
  Print("OK " + cmd);
  return true;
}

bool LoginSim::HandleClient(Client& c) {
  uint8_t buf[4096];
  ssize_t n = recv(c.fd, buf, sizeof buf, 0);
  if (n <= 0) return false;
  // Bytes that arrive while muted are thrown away, so those requests stay unanswered after "mute
  // off" too.
  if (m_mute) return true;
  c.rx.insert(c.rx.end(), buf, buf + n);
  while (c.rx.size() >= NET_MSG_HEADER_LEN) {
    const auto* head = reinterpret_cast<const NetMsgHeader*>(c.rx.data());
    // The length is checked before waiting for the rest: one below the header size could never
    // move the loop forward, and a huge one would let the buffer grow without end.
    if (!IsMsgHeader(head) || head->dwLength < NET_MSG_HEADER_LEN ||
        head->dwLength > NET_MSG_HEADER_LEN + kMaxPayload)
      return false;
    // Taken out of the header now, because head points into rx and is invalid after the erase.
    const size_t total = head->dwLength;
    if (c.rx.size() < total) break;
    std::vector<uint8_t> msg(c.rx.begin(), c.rx.begin() + total);
    c.rx.erase(c.rx.begin(), c.rx.begin() + total);
    if (!HandleMessage(c, msg.data(), msg.size())) return false;
  }
  return true;
}

bool LoginSim::HandleMessage(Client& c, const uint8_t* msg, size_t len) {
  const auto* head = reinterpret_cast<const NetMsgHeader*>(msg);
  const uint8_t* payload = msg + NET_MSG_HEADER_LEN;
  const size_t payloadLen = len - NET_MSG_HEADER_LEN;
  const std::string session = Text(head->szSession, NET_MSG_SESSION_LEN);

  if (head->cMsgType == SIGNON_MSG_TYPE && head->wSubType == SIGNON_SUB_KEEPALIVE)
    return Send(c.fd, SIGNON_MSG_TYPE, SIGNON_SUB_KEEPALIVE_ACK, 0, nullptr, 0);

  if (head->cMsgType == SIGNON_MSG_TYPE && head->wSubType == SIGNON_SUB_LOGIN) {
    if (payloadLen < sizeof(SignonLoginReq)) return false;
    SignonLoginReq req;
    memcpy(&req, payload, sizeof req);
    const std::string idno = Text(req.idno, sizeof req.idno);
    // The first reason wins: a result set by the "login" command, then a wrong key, then an empty
    // idno.
    int result = m_loginResult;
    if (result == 0 && Text(req.key, sizeof req.key) != m_options.key) result = SIGNON_LOGIN_BAD_KEY;
    if (result == 0 && idno.empty()) result = SIGNON_LOGIN_UNKNOWN;
    Print("LOGIN idno=" + idno + " type=" + std::to_string(req.serverType) +
          " result=" + std::to_string(result));
    if (result != 0) {
      Send(c.fd, SIGNON_MSG_TYPE, SIGNON_SUB_LOGIN_ACK, static_cast<uint8_t>(result), nullptr, 0);
      // The refusal is sent first, then the false return makes Run close the connection.
      return false;
    }
    c.session = NewSession();
    SignonLoginAck ack{};
    CopyText(ack.session, sizeof ack.session, c.session);
    CopyText(ack.idno, sizeof ack.idno, idno);
    // The count includes this client, so a lone one gets 101.
    ack.svrId = 100 + static_cast<uint32_t>(m_clients.size());
    ack.config = m_options.config;
    CopyText(ack.svrIp, sizeof ack.svrIp, "127.0.0.1");
    ack.svrPort = m_port;
    return Send(c.fd, SIGNON_MSG_TYPE, SIGNON_SUB_LOGIN_ACK, 0, &ack, sizeof ack);
  }

  if (head->cMsgType == RECWIRE_MSG_TYPE && head->wSubType == RECWIRE_LOCATE) return AnswerLocate(c);

  if (head->cMsgType == kTypeDownSvr && head->wSubType == kSubServerInfo) {
    const std::string idno =
        Text(reinterpret_cast<const char*>(payload), std::min<size_t>(payloadLen, 40));
    Print("INFO idno=" + idno + " session=" + (KnownSession(head->szSession) ? "ok" : "bad"));
    // The fields lie end to end from 504: 504 + 32 = 536, 536 + 96 = 632, and the port takes 632
    // and 633. Bytes not written stay zero.
    std::vector<uint8_t> info(kServerInfoLen, 0);
    CopyText(reinterpret_cast<char*>(info.data()), 40, idno);
    CopyText(reinterpret_cast<char*>(info.data() + 504), 32, m_wlanIp1);
    CopyText(reinterpret_cast<char*>(info.data() + 536), 96, m_wlanIp2);
    memcpy(info.data() + 632, &m_wlanPort, sizeof m_wlanPort);
    uint8_t result = 0;
    // "short" sends 639 bytes with a success code, while "fail" sends the full length with result
    // 1, so a test can try each check of the receiver by itself.
    if (m_infoMode == "short") info.resize(kServerInfoLen - 1);
    if (m_infoMode == "fail") result = 1;
    return Send(c.fd, kTypeDownSvr, kSubServerInfoAck, result, info.data(), info.size());
  }
  if (head->cMsgType == kTypeDownSvr)
    return HandleDownRequest(c, head->wSubType, KnownSession(head->szSession), payload,
                             payloadLen);
  (void)session;
  return true;  // other messages: not ours to answer
}

// Needs no login. The port alone decides whether a gateway is known; both outcomes finish with an
// END message and a closed connection.
bool LoginSim::AnswerLocate(Client& c) {
  if (m_options.gatewayPort == 0) {
    Send(c.fd, RECWIRE_MSG_TYPE, RECWIRE_END, GPS_ERR_DEV_CNT_FAILED, nullptr, 0);
    return false;
  }
  RecWireGateway gateway{};
  CopyText(gateway.szIP, sizeof gateway.szIP, m_options.gatewayIp);
  gateway.port = m_options.gatewayPort;
  Send(c.fd, RECWIRE_MSG_TYPE, RECWIRE_GATEWAY, 0, &gateway, sizeof gateway);
  Send(c.fd, RECWIRE_MSG_TYPE, RECWIRE_END, 0, nullptr, 0);
  return false;  // one request per connection
}

void LoginSim::HandleDatagram() {
  uint8_t buf[1500];
  ssize_t n = recv(m_udp, buf, sizeof buf, 0);
  // The cast keeps the comparison signed, so a failed recv (-1) is dropped here.
  if (n < static_cast<ssize_t>(NET_MSG_HEADER_LEN)) return;
  const auto* head = reinterpret_cast<const NetMsgHeader*>(buf);
  // The header must announce exactly two 4-byte counters and the datagram must really hold them;
  // anything else is ignored without a line.
  if (!IsMsgHeader(head) || head->cMsgType != kTypeStatus || head->wSubType != kSubStatus ||
      head->dwLength != NET_MSG_HEADER_LEN + 8 || n < NET_MSG_HEADER_LEN + 8)
    return;
  int32_t devices = 0, files = 0;
  memcpy(&devices, buf + NET_MSG_HEADER_LEN, 4);
  memcpy(&files, buf + NET_MSG_HEADER_LEN + 4, 4);
  Print("STATUS " + std::to_string(devices) + " " + std::to_string(files) +
        " session=" + (KnownSession(head->szSession) ? "ok" : "bad"));
}

// Send failures are not acted on here; a broken connection is dropped when Run next reads from it.
void LoginSim::Notify(uint16_t subType, const void* payload, size_t len) {
  for (Client& c : m_clients)
    if (!c.session.empty()) Send(c.fd, SIGNON_MSG_TYPE, subType, 0, payload, len);
}

bool LoginSim::Send(int fd, uint8_t type, uint16_t subType, uint8_t result, const void* payload,
                    size_t len) {
  std::vector<uint8_t> msg(NET_MSG_HEADER_LEN + len, 0);
  auto* head = reinterpret_cast<NetMsgHeader*>(msg.data());
  InitRequestHeader(head, type, subType, static_cast<DWORD>(msg.size()), nullptr, 0);
  head->cResult = result;
  if (len) memcpy(msg.data() + NET_MSG_HEADER_LEN, payload, len);
  // MSG_NOSIGNAL turns writing to a closed connection into an error instead of a SIGPIPE that
  // would end the process. A partly sent message counts as failed.
  return send(fd, msg.data(), msg.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(msg.size());
}

bool LoginSim::KnownSession(const char* session) const {
  const std::string text = Text(session, NET_MSG_SESSION_LEN);
  // Clients not logged in have an empty session, so an empty text would match them.
  if (text.empty()) return false;
  for (const Client& c : m_clients)
    if (c.session == text) return true;
  return false;
}

void LoginSim::CloseClient(Client& c) {
  // Makes a second call harmless, as when a client is kicked and then handled in the same round.
  if (c.fd < 0) return;
  if (!c.session.empty()) Print("GONE");
  close(c.fd);
  c.fd = -1;
  c.session.clear();
}

std::string LoginSim::NewSession() {
  char text[32];
  // Sixteen hex digits, process id then counter: process 4660 gives "0000123400000001" first. The
  // counter keeps sessions of one run apart.
  snprintf(text, sizeof text, "%08x%08x", static_cast<unsigned>(getpid()), ++m_sessionCount);
  return text;
}
