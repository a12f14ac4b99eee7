// The request client reading a hostile peer's reply: 48-byte header decode, length cap,
// payload assembly. The peer's bytes come over a socket pair and end with its close.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/netwire/NetRequestClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  fcntl(sv[1], F_SETFL, O_NONBLOCK);
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = send(sv[1], data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(sv[1], SHUT_WR);
  BYTE result = 0xEE;
  BYTE* payload = nullptr;
  DWORD length = 0;
  const BYTE request[] = {1, 2, 3};
  const int ret = NetSendAndRecv(sv[0], "fuzz-session", 0x44, 5, request, sizeof request, 6,
                                 &result, &payload, &length, 1000, 1000);
  if (ret == 0) {
    // A reply is taken only whole, with a header that names the request and says its length.
    const NetMsgHeader* head = reinterpret_cast<const NetMsgHeader*>(data);
    if (sent < NET_MSG_HEADER_LEN + size_t{length} || head->dwLength != NET_MSG_HEADER_LEN + length ||
        head->cMsgType != 0x44 || head->wSubType != 6 || result != head->cResult ||
        (length && memcmp(payload, data + NET_MSG_HEADER_LEN, length) != 0))
      abort();
  } else if (payload != nullptr || length != 0) {
    abort();
  }
  delete[] payload;
  close(sv[0]);
  close(sv[1]);
  return 0;
}
