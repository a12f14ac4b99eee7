/*
 * Runs the login connection on one thread: Run connects, Login sends the request and stores the
 * answer in the shared SignonState, and Serve keeps the link alive and turns incoming messages
 * into sink callbacks. Received bytes collect in m_rx, which Login hands on to Serve, so a message
 * that arrives right behind the login reply is not lost. Between messages the thread sleeps in
 * Wait, which also fires the timer and notices the stop. The state's mutex is released before a
 * sink callback runs, because the callback may ask the state.
 */
#include "platform/signon/SignonLogin.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/signon/SignonProtocol.h"
#include "platform/signon/signon.h"
#include "platform/win/PrivateProfile.h"
#include "platform/netwire/NetRequestClient.h"
#include "platform/netwire/NetSockUtils.h"

namespace {

constexpr DWORD kConnectMs = 5000;
constexpr DWORD kSendMs = 5000;

// Steady time, so that setting the system clock neither stretches nor cuts a deadline.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Copies at most size - 1 bytes, so the field always ends in a NUL: 45 characters into a 40-byte
// field keep the first 39.
void CopyText(char* out, size_t size, const std::string& text) {
  memset(out, 0, size);
  memcpy(out, text.data(), std::min(text.size(), size - 1));
}

// A field filled to its last byte has no NUL, hence the bounded length.
std::string FromText(const char* text, size_t size) {
  return std::string(text, strnlen(text, size));
}

std::string ReadText(const char* section, const char* key, const char* def,
                     const std::string& file) {
  char buf[260] = {};
  GetPrivateProfileStringA(section, key, def, buf, sizeof buf, file.c_str());
  return buf;
}

}  // namespace

SignonSettings ReadSignonSettings(const std::string& file, int serverType, int instance) {
  SignonSettings s;
  s.serverType = serverType;
  s.loginIp = ReadText("SIGNON", "LoginIP", "127.0.0.1", file);
  s.loginPort = static_cast<uint16_t>(
      GetPrivateProfileIntA("SIGNON", "LoginPort", SIGNON_DEFAULT_PORT, file.c_str()));
  s.key = ReadText("SIGNON", "LoginKey", "", file);
  if (instance <= 0) {
    s.idno = ReadText("NETWORK", "SERVER_IDNO", "D1", file);
  } else {
    const std::string section = "INSTANCE_" + std::to_string(instance);
    const std::string def = "D" + std::to_string(instance + 1);
    s.idno = ReadText(section.c_str(), "SERVER_IDNO", def.c_str(), file);
  }
  return s;
}

SignonLogin::SignonLogin(CNetLoginBase* sink, SignonSettings settings)
    : m_sink(sink), m_settings(std::move(settings)) {
  // Non-blocking, so the write in Stop cannot hang; its only use is to wake the poll in Wait.
  m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

SignonLogin::~SignonLogin() {
  Stop();
  if (m_wakeFd >= 0) close(m_wakeFd);
}

void SignonLogin::Start() {
  m_stop = false;
  m_thread = std::thread([this] { Run(); });
}

// The flag is set before the write, so the woken thread finds it true. Must not run on the login
// thread, which would then join itself. A second call finds nothing to join.
void SignonLogin::Stop() {
  m_stop = true;
  if (m_wakeFd >= 0) {
    uint64_t one = 1;
    (void)!write(m_wakeFd, &one, sizeof one);
  }
  if (m_thread.joinable()) m_thread.join();
}

void SignonLogin::Run() {
  // With the default periods, failed attempts are followed by pauses of 1000, 2000, 4000, 8000,
  // 16000 and then 30000 ms.
  DWORD pause = m_settings.periods.firstRetryMs;
  while (!m_stop) {
    SOCKET fd = -1;
    int result = SIGNON_LOGIN_NO_ANSWER;
    if (ConnectWithTimeout(&fd, m_settings.loginIp.c_str(), m_settings.loginPort, kConnectMs) == 0)
      result = Login(fd);
    // A stop during the attempt ends the loop without reporting a result to the sink.
    if (m_stop) {
      CloseSocket(fd);
      break;
    }
    m_sink->OnLogin(result, ++m_attempt);
    if (result == SIGNON_LOGIN_OK) {
      // A login that worked starts the doubling afresh, so a dropped link is first retried after
      // the shortest pause.
      pause = m_settings.periods.firstRetryMs;
      Serve(fd);
      ClearLogin();
    }
    CloseSocket(fd);
    if (Wait(-1, pause) < 0) break;
    pause = std::min<DWORD>(pause * 2, m_settings.periods.maxRetryMs);
  }
  // Needed for a stop that comes after Login has set loginSuc but before Serve is entered.
  ClearLogin();
}

int SignonLogin::Login(int fd) {
  SignonLoginReq req{};
  req.serverType = static_cast<uint32_t>(m_settings.serverType);
  CopyText(req.idno, sizeof req.idno, m_settings.idno);
  CopyText(req.key, sizeof req.key, m_settings.key);
  // Bytes left over from the previous connection would otherwise be read as the start of this
  // reply.
  m_rx.clear();
  if (!SendMessage(fd, SIGNON_SUB_LOGIN, &req, sizeof req)) return SIGNON_LOGIN_NO_ANSWER;

  // A server that does not answer within three keep-alive periods is as good as gone.
  const int64_t deadline = NowMs() + 3 * int64_t{m_settings.periods.keepAliveMs};
  while (!m_stop) {
    // Measured against a fixed deadline, so a reply trickling in byte by byte gains no extra time.
    const int64_t left = deadline - NowMs();
    if (left <= 0 || Wait(fd, left) <= 0) break;
    uint8_t buf[1460];
    int n = RecvWithTimeout(fd, buf, sizeof buf, 0);
    if (n < 0) break;
    m_rx.insert(m_rx.end(), buf, buf + n);
    if (m_rx.size() < NET_MSG_HEADER_LEN) continue;
    const auto* head = reinterpret_cast<const NetMsgHeader*>(m_rx.data());
    // The length is checked before the body is awaited, which caps what a reply can make the
    // buffer hold.
    if (!CheckReplyHeader(head, SIGNON_MSG_TYPE, SIGNON_SUB_LOGIN_ACK) ||
        head->dwLength < NET_MSG_HEADER_LEN ||
        head->dwLength > NET_MSG_HEADER_LEN + SIGNON_MAX_PAYLOAD)
      break;
    if (m_rx.size() < head->dwLength) continue;
    // A refusal returns here, before the size check below, so it needs no payload.
    const int result = head->cResult;
    if (result != SIGNON_LOGIN_OK) return result;
    if (head->dwLength - NET_MSG_HEADER_LEN < sizeof(SignonLoginAck)) break;
    SignonLoginAck ack;
    memcpy(&ack, m_rx.data() + NET_MSG_HEADER_LEN, sizeof ack);
    // head points into m_rx and is stale after this erase; the bytes that remain belong to the
    // next message and are left for Serve.
    m_rx.erase(m_rx.begin(), m_rx.begin() + head->dwLength);

    SignonState& s = GetSignonState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.session = FromText(ack.session, sizeof ack.session);
    const std::string idno = FromText(ack.idno, sizeof ack.idno);
    // An empty identity in the reply keeps the configured one.
    s.idno = idno.empty() ? m_settings.idno : idno;
    s.svrId = ack.svrId;
    s.config = ack.config;
    s.svrIp = FromText(ack.svrIp, sizeof ack.svrIp);
    s.svrPort = ack.svrPort;
    s.loginSuc = 1;
    return SIGNON_LOGIN_OK;
  }
  return SIGNON_LOGIN_NO_ANSWER;
}

void SignonLogin::Serve(int fd) {
  // The destructor clears m_loggedIn on every return path of Serve, so OnTimer stays quiet during
  // the retry pause.
  struct LoggedIn {  // the timer runs while logged in, the first call at once
    SignonLogin* self;
    explicit LoggedIn(SignonLogin* s) : self(s) {
      self->m_loggedIn = true;
      self->m_lastTimer = NowMs() - self->m_settings.periods.timerMs;
    }
    ~LoggedIn() { self->m_loggedIn = false; }
  } loggedIn(this);
  const int64_t keepAlive = m_settings.periods.keepAliveMs;
  int64_t lastHeard = NowMs();
  int64_t lastSent = lastHeard;
  // These bytes have already left the socket, so poll would not announce them.
  if (!HandleMessages()) return;  // anything that came with the login reply
  while (!m_stop) {
    const int64_t now = NowMs();
    if (now - lastHeard > 3 * keepAlive) return;  // silent too long: gone
    if (now - lastSent >= keepAlive) {
      if (!SendMessage(fd, SIGNON_SUB_KEEPALIVE, nullptr, 0)) return;
      lastSent = now;
    }
    // Sleeps just until the next keep-alive is due: 4000 ms after the last one, with a period of
    // 10000, that is 6000 ms.
    const int w = Wait(fd, keepAlive - (now - lastSent));
    if (w < 0) return;
    if (w == 0) continue;
    uint8_t buf[1460];
    int n = RecvWithTimeout(fd, buf, sizeof buf, 0);
    if (n < 0) return;
    if (n == 0) continue;
    // Any received bytes count as a sign of life, even part of a message; sending does not.
    lastHeard = NowMs();
    m_rx.insert(m_rx.end(), buf, buf + n);
    if (!HandleMessages()) return;
  }
}

// An incomplete message is no error: it stays in m_rx until more bytes come. For example, a device
// notification needs the header plus 44 bytes before it is handled. A false return makes Serve
// give up the connection, since the start of the next message can no longer be found.
bool SignonLogin::HandleMessages() {
  while (m_rx.size() >= NET_MSG_HEADER_LEN && !m_stop) {
    const auto* head = reinterpret_cast<const NetMsgHeader*>(m_rx.data());
    if (!IsMsgHeader(head) || head->cMsgType != SIGNON_MSG_TYPE ||
        head->dwLength < NET_MSG_HEADER_LEN ||
        head->dwLength > NET_MSG_HEADER_LEN + SIGNON_MAX_PAYLOAD)
      return false;
    const size_t total = head->dwLength;
    if (m_rx.size() < total) return true;
    const uint16_t subType = head->wSubType;
    // The payload is copied out and the message erased first, so the handler does not depend on
    // the buffer.
    std::vector<uint8_t> payload(m_rx.begin() + NET_MSG_HEADER_LEN, m_rx.begin() + total);
    m_rx.erase(m_rx.begin(), m_rx.begin() + total);
    HandleMessage(subType, payload.data(), payload.size());
  }
  return true;
}

// A payload too short for its subtype is dropped without a callback, and the connection stays up.
void SignonLogin::HandleMessage(uint16_t subType, const uint8_t* payload, size_t len) {
  uint32_t word = 0;
  if (len >= sizeof word) memcpy(&word, payload, sizeof word);
  switch (subType) {
    case SIGNON_SUB_CONFIG:
      if (len < sizeof word) return;
      {
        // Stored before the callback, so a sink that asks for the configuration sees the new word.
        // The inner scope frees the mutex first; it is not recursive, and the getter would block.
        SignonState& s = GetSignonState();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.config = word;
      }
      m_sink->OnConfigChanged(word);
      return;
    case SIGNON_SUB_DEVICE_NOTIFY: {
      if (len < sizeof(SignonDeviceNotify)) return;
      SignonDeviceNotify n;
      memcpy(&n, payload, sizeof n);
      const std::string idno = FromText(n.devIdno, sizeof n.devIdno);
      m_sink->OnDeviceNotify(static_cast<int>(n.kind), idno.c_str());
      return;
    }
    case SIGNON_SUB_SERVER_NOTIFY:
      if (len >= sizeof word) m_sink->OnServerNotify(static_cast<int>(word));
      return;
    case SIGNON_SUB_SESSION_RESET:
      if (len < SIGNON_TEXT_LEN) return;
      {
        SignonState& s = GetSignonState();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.session = FromText(reinterpret_cast<const char*>(payload), SIGNON_TEXT_LEN);
      }
      m_sink->OnSessionReset();
      return;
    default:
      return;  // keep-alive answers and subtypes of later servers
  }
}

int SignonLogin::Wait(int fd, int64_t ms) {
  const int64_t deadline = NowMs() + std::max<int64_t>(ms, 0);
  for (;;) {
    if (m_stop) return -1;
    FireTimerWhenDue();
    const int64_t now = NowMs();
    // Wakes at the nearer of deadline and timer: with 6000 ms to wait and the timer due in 300,
    // poll sleeps 300, the loop fires the timer and sleeps on.
    const int64_t until =
        m_loggedIn ? std::min(deadline, m_lastTimer + m_settings.periods.timerMs) : deadline;
    pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {fd, POLLIN, 0}};
    const int count = fd >= 0 ? 2 : 1;
    // Clamped at zero because a negative time-out makes poll wait without limit.
    const int r = poll(fds, count, static_cast<int>(std::max<int64_t>(until - now, 0)));
    if (m_stop) return -1;
    // Hang-ups and errors count as readable too; the receive that follows finds out which it is.
    if (r > 0 && count == 2 && fds[1].revents) return 1;
    if (NowMs() >= deadline) {
      FireTimerWhenDue();
      return 0;
    }
  }
}

void SignonLogin::FireTimerWhenDue() {
  if (!m_loggedIn) return;
  const int64_t now = NowMs();
  if (now - m_lastTimer < m_settings.periods.timerMs) return;
  // Counts from now, not from the missed due time, so a gap of several periods gives one call and
  // no burst.
  m_lastTimer = now;
  m_sink->OnTimer();
}

// Takes the state's mutex through SIGNON_GetSession, so the caller must not hold it. A partial
// send counts as failure.
bool SignonLogin::SendMessage(int fd, uint16_t subType, const void* payload, size_t len) {
  std::vector<uint8_t> msg(NET_MSG_HEADER_LEN + len, 0);
  auto* head = reinterpret_cast<NetMsgHeader*>(msg.data());
  const std::string session = SIGNON_GetSession();
  InitRequestHeader(head, SIGNON_MSG_TYPE, subType, static_cast<DWORD>(msg.size()),
                    session.empty() ? nullptr : session.c_str(), 0);
  if (len) memcpy(msg.data() + NET_MSG_HEADER_LEN, payload, len);
  return SendAll(fd, msg.data(), static_cast<int>(msg.size()), kSendMs) ==
         static_cast<int>(msg.size());
}

// Identity, server address, id and configuration keep their last values.
void SignonLogin::ClearLogin() {
  SignonState& s = GetSignonState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.loginSuc = 0;
  s.session.clear();
}

int SIGNON_StartLogin(CNetLoginBase* sink) {
  if (!sink) return 1;
  SignonState& s = GetSignonState();
  // Held to the end, so two simultaneous starts cannot both find no login; the new thread waits
  // here if it needs the state early.
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.login) return 1;
  SignonSettings settings = ReadSignonSettings(s.settingsFile, s.serverType, s.instance);
  // A copy: periods changed later apply from the next start.
  settings.periods = s.periods;
  s.idno = settings.idno;
  in_addr ip{};
  s.loginAddr = sockaddr_in{};
  s.loginAddr.sin_family = AF_INET;
  s.loginAddr.sin_port = htons(settings.loginPort);
  if (ResolveHostIPv4(settings.loginIp.c_str(), &ip) == 0) s.loginAddr.sin_addr = ip;
  s.login = std::make_unique<SignonLogin>(sink, std::move(settings));
  s.login->Start();
  return 0;
}

int SIGNON_StopLogin() {
  std::unique_ptr<SignonLogin> login;
  {
    SignonState& s = GetSignonState();
    std::lock_guard<std::mutex> lock(s.mutex);
    login = std::move(s.login);
  }
  // Joining under the lock could hang: the thread may itself be waiting for that mutex.
  if (login) login->Stop();  // outside the lock: the callbacks ask the state
  return 0;
}
