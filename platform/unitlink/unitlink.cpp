/*
 * Keeps one process-wide TCP listener whose thread accepts connections and closes them at once.
 * Starting stops any earlier listener, binds the port and launches the thread; stopping wakes the
 * thread through a pipe, joins it and closes the descriptors. One lock covers start, stop and the
 * port query, so a query waits for a start or stop in progress.
 */
#include "platform/unitlink/unitlink.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

struct MediaService {
  std::mutex lock;  // held across start and stop
  // -1 means stopped; StopLocked decides by this field alone.
  int listenFd = -1;
  int wakePipe[2] = {-1, -1};
  uint16_t port = 0;
  std::thread acceptor;
};

MediaService& Svc() {
  static MediaService svc;
  return svc;
}

void AcceptLoop(int listenFd, int wakeFd) {
  pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  for (;;) {
    // A failed poll, such as one interrupted by a signal, is tried again.
    if (::poll(fds, 2, -1) < 0) continue;
    // Tested before the listener, so pending connections cannot delay a stop.
    if (fds[1].revents) return;
    if (fds[0].revents & POLLIN) {
      const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
}

// The caller must hold svc.lock.
void StopLocked(MediaService& svc) {
  if (svc.listenFd < 0) return;
  const char byte = 1;
  (void)!::write(svc.wakePipe[1], &byte, 1);
  // The join comes before the closes because the loop still polls these descriptors, and a closed
  // number could be reused for something else.
  if (svc.acceptor.joinable()) svc.acceptor.join();
  ::close(svc.listenFd);
  ::close(svc.wakePipe[0]);
  ::close(svc.wakePipe[1]);
  svc.listenFd = svc.wakePipe[0] = svc.wakePipe[1] = -1;
  svc.port = 0;
}

}  // namespace

int UNITLINK_Initialize(int, int, int, int) { return 0; }

int UNITLINK_UnInitialize(int) {
  UNITLINK_StopMediaService(0);
  return 0;
}

int UNITLINK_StartMediaService(int, uint16_t port, uint16_t) {
  MediaService& svc = Svc();
  std::lock_guard<std::mutex> hold(svc.lock);
  // Frees the old port first, so a restart on the same port does not collide with itself.
  StopLocked(svc);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 1;
  // The accepting side closes first, which can leave connections in TIME_WAIT; without this option
  // they could block a new bind to the port.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      ::pipe2(svc.wakePipe, O_CLOEXEC) != 0) {
    ::close(fd);
    return 2;
  }
  // Reads the bound address back, since port 0 makes the system choose the number.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  svc.listenFd = fd;
  svc.port = ntohs(addr.sin_port);
  svc.acceptor = std::thread(AcceptLoop, fd, svc.wakePipe[0]);
  return 0;
}

int UNITLINK_StopMediaService(int) {
  MediaService& svc = Svc();
  std::lock_guard<std::mutex> hold(svc.lock);
  StopLocked(svc);
  return 0;
}

uint16_t UNITLINK_GetMediaServicePort() {
  MediaService& svc = Svc();
  std::lock_guard<std::mutex> hold(svc.lock);
  return svc.port;
}
