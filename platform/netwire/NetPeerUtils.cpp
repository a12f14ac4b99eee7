/*
 * Turns a server record into an ordered list of addresses and connects to the first one that
 * answers, next to small lookups for peer versions and server IDNOs. The list order is the order
 * of the connection attempts, so moving the preferred address to the front decides what is tried
 * first.
 */
#include "platform/netwire/NetPeerUtils.h"

#include <algorithm>
#include <cstring>

#include "platform/netwire/NetRequestClient.h"

namespace {
const DWORD kAnyAddressTimeoutMs = 5000;

// The length is bounded by the field, so a text that fills it without a terminator does not run
// into the next field.
std::string FieldText(const void* record, size_t offset, size_t len) {
  const char* p = static_cast<const char*>(record) + offset;
  return std::string(p, strnlen(p, len));
}
}  // namespace

bool CheckPeerVersion(int kind, const char* text) {
  if (!text) return false;
  const bool v3 = strcmp(text, "V3.0.1.2 120109") == 0;
  if (kind == 1 || kind == 3) return v3;
  if (kind == 2) return v3 || strcmp(text, "v6.10.0.1 121219") == 0;
  return false;
}

std::string MakeServerIDNO(int serverType, int index) {
  char letter;
  switch (serverType) {
    case 2: letter = 'G'; break;
    case 3: letter = 'M'; break;
    case 4: letter = 'U'; break;
    case 5: letter = 'S'; break;
    case 7: letter = 'D'; break;
    case 20: letter = 'A'; break;
    case 33: letter = 'I'; break;
    default: return "1";
  }
  return letter + std::to_string(index + 1);
}

void BuildAddressList(std::vector<std::string>* list, const void* serverRecord,
                      const char* preferred) {
  list->clear();
  const std::string first = FieldText(serverRecord, SVR_RECORD_LAN_OFFSET, SVR_RECORD_IP_LEN);
  const std::string second = FieldText(serverRecord, SVR_RECORD_WAN_OFFSET, SVR_RECORD_IP_LEN);
  const std::string third = FieldText(serverRecord, SVR_RECORD_ADDR_OFFSET, SVR_RECORD_ADDR_LEN);
  list->push_back(first);
  if (!second.empty() && second != first) list->push_back(second);
  if (third != first) list->push_back(third);
  if (!preferred) return;
  auto it = std::find(list->begin(), list->end(), std::string(preferred));
  // Moves only the match and keeps the order of the rest: {A, B, C} with C preferred becomes {C,
  // A, B}.
  if (it != list->end()) std::rotate(list->begin(), it, it + 1);
}

int ConnectToAnyAddress(SOCKET* s, const std::vector<std::string>& list, WORD port,
                        const std::atomic<bool>* stop) {
  *s = INVALID_SOCKET;
  if (list.empty()) return 1;
  int ret = 1;
  for (const std::string& addr : list) {
    // The flag is read only between attempts, so one already running can still take its full
    // timeout.
    if (stop && stop->load()) break;
    ret = ConnectWithTimeout(s, addr.c_str(), port, kAnyAddressTimeoutMs);
    if (ret == 0) return 0;
  }
  return ret;
}
