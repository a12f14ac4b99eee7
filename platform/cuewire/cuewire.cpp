/*
 * Passes small fixed-size messages between processes over a Unix stream socket whose file name is
 * a hash of the given name. One process-wide listener accepts connections on its own thread,
 * checks the peer's user and the magic, acknowledges with one byte and then runs the registered
 * callback. The sender reports success only once that byte arrives. One lock covers the socket and
 * thread, another the callback and title, so a callback can be exchanged while the listener runs.
 */
#include "platform/cuewire/cuewire.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/win/SingleInstanceMutex.h"
#include "platform/win/WinEvent.h"

namespace {

constexpr uint32_t kMagic = 0x57455543;  // "CUEW"
constexpr int kReadTimeoutMs = 1000;

// Sent as raw bytes in host order, which works because both ends run on one machine; four 32-bit
// fields leave no padding.
struct CueMessage {
  uint32_t magic;
  int32_t code;
  int32_t value1;
  int32_t value2;
};

// FNV-1a keeps the socket name short whatever the instance name is.
uint64_t HashName(const char* name) {
  // Both ends derive the path from this value, so builds that compute it differently would not
  // find each other.
  uint64_t h = 1469598103934665603ull;
  for (const char* p = name; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
  return h;
}

bool MakeAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  // The terminating zero must fit too: with the 108 bytes Linux gives sun_path, 107 characters is
  // the longest path accepted.
  if (path.size() >= sizeof(addr->sun_path)) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

int ConnectTo(const std::string& path) {
  sockaddr_un addr;
  if (!MakeAddress(path, &addr)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads exactly n bytes within the time-out; false on end, error or time-out.
bool ReadFull(int fd, void* buf, size_t n, int timeoutMs) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, timeoutMs) <= 0) return false;
    const ssize_t got = ::recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

class CueListener {
 public:
  int Start(const char* name) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_fd >= 0) return 1;
    const std::string path = CUEWIRE_SocketPath(name);
    sockaddr_un addr;
    if (!MakeAddress(path, &addr)) return 1;
    // Connecting tests for a live owner, as a file left by a dead process refuses. The probe sends
    // nothing, so the other copy reads end of stream and drops it without a callback.
    const int alive = ConnectTo(path);
    if (alive >= 0) {  // another copy listens: its socket stays
      ::close(alive);
      return 1;
    }
    ::unlink(path.c_str());  // a stale socket of a copy that died
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 1;
    // bind creates the file under this mask, so group and others have no access from the start.
    // The mask belongs to the whole process and is put back at once.
    const mode_t old = ::umask(0077);
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::umask(old);
    if (bound != 0 || ::listen(fd, 8) != 0) {
      ::close(fd);
      return 1;
    }
    m_fd = fd;
    m_path = path;
    // Clears the signal left by an earlier Stop, which would end the new loop at once.
    m_stop.Reset();
    m_thread = std::thread(&CueListener::Loop, this);
    return 0;
  }

  // Joins without m_lock. m_fd keeps its value until the join is over, so the loop never polls a
  // closed descriptor and a Start in between is refused. A callback must not call this, as it
  // would join its own thread.
  int Stop() {
    std::thread thread;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      if (m_fd < 0) return 1;
      m_stop.Set();
      thread = std::move(m_thread);
    }
    if (thread.joinable()) thread.join();
    std::lock_guard<std::mutex> hold(m_lock);
    ::close(m_fd);
    ::unlink(m_path.c_str());
    m_fd = -1;
    m_path.clear();
    return 0;
  }

  void SetCallback(CUEWIRE_MsgCallback callback, void* user) {
    std::lock_guard<std::mutex> hold(m_cbLock);
    m_callback = callback;
    m_user = user;
  }

  void SetTitle(const char* title) {
    std::lock_guard<std::mutex> hold(m_cbLock);
    m_title = title ? title : "";
  }

 private:
  void Loop() {
    pollfd pfds[2] = {{m_fd, POLLIN, 0}, {m_stop.GetWaitHandle(), POLLIN, 0}};
    for (;;) {
      pfds[0].revents = pfds[1].revents = 0;
      if (::poll(pfds, 2, -1) < 0) continue;
      // Looked at before the socket, so connections still waiting are not served once Stop has
      // signalled.
      if (pfds[1].revents) return;
      if (pfds[0].revents & POLLIN) Serve();
    }
  }

  void Serve() {
    const int conn = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return;
    ucred cred{};
    socklen_t len = sizeof(cred);
    CueMessage msg{};
    // The kernel supplies the peer's uid, not the message. On a mismatch nothing is read from the
    // connection.
    const bool sameUser = ::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
                          cred.uid == ::getuid();
    const bool read = sameUser && ReadFull(conn, &msg, sizeof(msg), kReadTimeoutMs);
    const char ack = 0;
    // Sent before the callback runs, so it confirms receipt, not handling, and a slow callback
    // does not hold up the sender.
    if (read && msg.magic == kMagic) (void)::send(conn, &ack, 1, MSG_NOSIGNAL);
    ::close(conn);
    std::lock_guard<std::mutex> hold(m_cbLock);
    if (!sameUser) {
      syslog(LOG_WARNING, "cuewire %s: message from uid %u refused", m_title.c_str(),
             static_cast<unsigned>(cred.uid));
      return;
    }
    if (!read || msg.magic != kMagic) return;
    // Runs with m_cbLock held, so the callback must not register another callback or set the
    // title.
    if (m_callback) m_callback(msg.code, msg.value1, msg.value2, m_user);
  }

  std::mutex m_lock;  // guards the socket, its path and the thread
  int m_fd = -1;
  std::string m_path;
  std::thread m_thread;
  WinEvent m_stop;
  std::mutex m_cbLock;  // guards callback and title; a callback never runs while replaced
  CUEWIRE_MsgCallback m_callback = nullptr;
  void* m_user = nullptr;
  std::string m_title;
};

CueListener& Listener() {
  static CueListener listener;
  return listener;
}

}  // namespace

std::string CUEWIRE_SocketPath(const char* name) {
  char file[64];
  std::snprintf(file, sizeof(file), "cuewire-%016llx.sock",
                static_cast<unsigned long long>(HashName(name ? name : "")));
  return SingleInstanceMutex::RuntimeDir() + file;
}

int CUEWIRE_Initialize(const char* name) { return name && *name ? Listener().Start(name) : 1; }

int CUEWIRE_UnInitialize() { return Listener().Stop(); }

int CUEWIRE_RegMsgCB(CUEWIRE_MsgCallback callback, void* user) {
  Listener().SetCallback(callback, user);
  return 0;
}

int CUEWIRE_SetMsgTitle(const char* title) {
  Listener().SetTitle(title);
  return 0;
}

int CUEWIRE_SendMsg(const char* name, int32_t code, int32_t value1, int32_t value2) {
  if (!name || !*name) return 1;
  const int fd = ConnectTo(CUEWIRE_SocketPath(name));
  if (fd < 0) return 1;
  const CueMessage msg{kMagic, code, value1, value2};
  char ack = 1;
  const bool sent = ::send(fd, &msg, sizeof(msg), MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(msg));
  // A completed send only means the bytes reached the socket buffer; a refused message shows up as
  // a close without the ack.
  const bool acked = sent && ReadFull(fd, &ack, 1, kReadTimeoutMs) && ack == 0;
  ::close(fd);
  return acked ? 0 : 1;
}
