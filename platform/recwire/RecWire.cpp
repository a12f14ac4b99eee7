/*
 * Reads and writes recwire messages on a blocking socket and packs or unpacks the fixed text
 * fields in their payloads. Sending gathers header and payload parts into one stream of bytes;
 * receiving checks the header before it allocates room for the payload. A false result from either
 * can leave a message half transferred, so the connection cannot be used further.
 */
#include "platform/recwire/RecWire.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

// Cuts text to size - 1 bytes and zeroes the rest: 40 characters in a 32-byte field keep 31. The
// size must be at least 1.
void RecWireSetText(char* field, size_t size, const std::string& text) {
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(field, text.data(), n);
  memset(field + n, 0, size - n);
}

// Stops at the field's end when a peer sent no terminator.
std::string RecWireText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

std::string RecWireRequestDevice(WORD subType, const std::string& request) {
  switch (subType) {
    case RECWIRE_SEARCH:
    case RECWIRE_DOWN:
    case RECWIRE_LOCATE:
      // These three requests all begin with the 32-byte device field, so one read serves them.
      return request.size() >= 32 ? RecWireText(request.data(), 32) : std::string();
    case RECWIRE_PLAY:
      return request.size() >= sizeof(RecWirePlay)
                 ? RecWireText(request.data() + offsetof(RecFileInfo, szDevIDNO), 32)
                 : std::string();
    default:
      return std::string();
  }
}

bool RecWireParseGateway(const RecWireMsg& msg, std::string* ip, uint16_t* port) {
  // The size must match exactly; on false the outputs are left untouched.
  if (msg.subType != RECWIRE_GATEWAY || msg.payload.size() != sizeof(RecWireGateway)) return false;
  RecWireGateway gateway;
  memcpy(&gateway, msg.payload.data(), sizeof(gateway));
  *ip = RecWireText(gateway.szIP, sizeof(gateway.szIP));
  *port = gateway.port;
  return true;
}

namespace {

bool SendAll(int fd, iovec* iov, int count) {
  while (count > 0) {
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = count;
    ssize_t n = sendmsg(fd, &m, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    size_t left = static_cast<size_t>(n);
    // Steps over the parts sent in full, empty ones included. If 60 bytes of a 48-byte header and
    // a 32-byte part went out, the header is dropped and the part resumes at byte 12 with 20 left.
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return true;
}

bool RecvAll(int fd, void* buf, size_t len) {
  char* p = static_cast<char*>(buf);
  while (len > 0) {
    ssize_t n = recv(fd, p, len, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool RecWireSend(int fd, WORD subType, BYTE result, const void* part1, uint32_t len1,
                 const void* part2, uint32_t len2) {
  NetMsgHeader head{};
  InitRequestHeader(&head, RECWIRE_MSG_TYPE, subType, NET_MSG_HEADER_LEN + len1 + len2, nullptr, 0);
  head.cResult = result;
  iovec iov[3] = {{&head, sizeof(head)},
                  {const_cast<void*>(part1), len1},
                  {const_cast<void*>(part2), len2}};
  return SendAll(fd, iov, 3);
}

bool RecWireRecv(int fd, RecWireMsg* msg) {
  NetMsgHeader head{};
  if (!RecvAll(fd, &head, sizeof(head))) return false;
  if (!IsMsgHeader(&head) || head.cMsgType != RECWIRE_MSG_TYPE) return false;
  // The lower bound comes first because the length is unsigned: 40 minus the 48-byte header would
  // wrap around.
  if (head.dwLength < NET_MSG_HEADER_LEN || head.dwLength - NET_MSG_HEADER_LEN > RECWIRE_MAX_PAYLOAD) {
    return false;
  }
  msg->subType = head.wSubType;
  msg->result = head.cResult;
  msg->payload.resize(head.dwLength - NET_MSG_HEADER_LEN);
  // A message without payload succeeds here without another read.
  return RecvAll(fd, msg->payload.data(), msg->payload.size());
}
