// The platform server's side of the server-directed device download.
#include <cstdio>
#include <string>

#include "platform/netwire/NetMsgTypes.h"
#include "testbed/loginsim/LoginSim.h"

namespace {

// Guards both the queueing of replies and the answering of requests, so the two accept the same
// sub-types.
bool IsDownRequest(uint16_t subType) {
  switch (subType) {
    case DOWN_SVR_SUB_GET_DEVICE:
    case DOWN_SVR_SUB_SEND_DOWN_STATUS:
    case DOWN_SVR_SUB_GET_DOWN_PLAN:
    case DOWN_SVR_SUB_GET_FILE_STATUS:
    case DOWN_SVR_SUB_SEND_FILE_STATUS:
    case DOWN_SVR_SUB_GET_DOWN_TASK:
    case DOWN_SVR_SUB_SET_TASK_STATUS:
      return true;
    default:
      return false;
  }
}

std::string Hex(const uint8_t* data, size_t len) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    text.push_back(digits[data[i] >> 4]);
    text.push_back(digits[data[i] & 15]);
  }
  return text;
}

// Empty text is valid and gives an empty payload. On failure, out may already hold the bytes
// decoded before the bad digit.
bool FromHex(const std::string& text, std::vector<uint8_t>* out) {
  if (text.size() % 2) return false;
  auto value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = value(text[i]), lo = value(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    // For example "3f" gives 3 * 16 + 15 = 63.
    out->push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

}  // namespace

bool LoginSim::DownControl(std::istringstream& in) {
  int sub = -1;
  std::string result, hex;
  in >> sub >> result >> hex;
  // A missing number leaves sub at -1, which becomes 65535 and is no download request. False makes
  // ControlLine print the error.
  if (!IsDownRequest(static_cast<uint16_t>(sub)) || result.empty()) return false;
  DownReply reply;
  if (result == "close") {
    reply.close = true;
  } else {
    reply.result = static_cast<uint8_t>(std::stoi(result));
    if (!FromHex(hex, &reply.payload)) return false;
  }
  m_downReplies[static_cast<uint16_t>(sub)].push_back(std::move(reply));
  return true;
}

bool LoginSim::HandleDownRequest(Client& c, uint16_t subType, bool sessionOk,
                                 const uint8_t* payload, size_t len) {
  // An unknown sub-type is neither printed nor answered, and the connection stays open.
  if (!IsDownRequest(subType)) return true;
  printf("DOWN %u session=%s %s\n", subType, sessionOk ? "ok" : "bad",
         Hex(payload, len).c_str());
  fflush(stdout);
  DownReply reply;
  reply.result = 1;
  auto it = m_downReplies.find(subType);
  if (it != m_downReplies.end() && !it->second.empty()) {
    // A used reply is removed only when another stands behind it. With A and B queued, the first
    // request gets A, the second drops A and gets B, and the third gets B again.
    std::deque<DownReply>& queue = it->second;
    while (queue.size() > 1 && queue.front().used) queue.pop_front();
    queue.front().used = true;
    reply = queue.front();
  }
  // Checked after the reply is marked used, so a queued "close" also gives way to the next reply.
  if (reply.close) return false;
  return Send(c.fd, NET_MSG_TYPE_DOWN_SVR, static_cast<uint16_t>(subType + 1), reply.result,
              reply.payload.data(), reply.payload.size());
}
