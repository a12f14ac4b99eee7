// The recorder network's messages on hostile bytes, as a device library receives them from
// the directory or a gateway: every message read is whole and within the payload cap, and
// what the libraries take out of it (the device of a request, the gateway of a directory's
// answer) stays inside its field.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/recwire/RecWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The socket pair holds the whole input; more would need a second thread.
  if (size > 64 * 1024) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  int buffer = 256 * 1024;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
  setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = send(fds[0], data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(fds[0], SHUT_WR);
  RecWireMsg msg;
  while (RecWireRecv(fds[1], &msg)) {
    if (msg.payload.size() > RECWIRE_MAX_PAYLOAD) abort();
    if (RecWireRequestDevice(msg.subType, msg.payload).size() > 32) abort();
    std::string ip;
    uint16_t port = 0;
    if (RecWireParseGateway(msg, &ip, &port) && ip.size() > sizeof(RecWireGateway::szIP)) abort();
  }
  close(fds[0]);
  close(fds[1]);
  return 0;
}
