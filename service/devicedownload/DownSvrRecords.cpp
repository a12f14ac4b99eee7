/*
 * Converts between the platform server's binary message bodies and the program's records. The
 * functions share no state. Readers test the length before copying and return false for a body
 * that is too short or has a negative count; structures are copied byte for byte, so their memory
 * layout is the message layout. The last two functions mirror each other and must change together.
 */
#include "service/devicedownload/DownSvrRecords.h"

#include <algorithm>

namespace {

// Copied instead of cast, since a field in the byte buffer need not be aligned. The value is taken
// in the host's byte order.
int32_t ReadI32(const uint8_t* at) {
  int32_t v;
  memcpy(&v, at, sizeof v);
  return v;
}

constexpr size_t kIdnoLen = 40;

}  // namespace

bool ReadDeviceReply(const uint8_t* data, size_t len, int32_t* ownerCount, int32_t* allocCount,
                     std::vector<DownDevInfo>* devices) {
  devices->clear();
  if (!data || len < 8) return false;
  *ownerCount = ReadI32(data);
  *allocCount = ReadI32(data + 4);
  // Tested before the casts below, where -1 would turn into a huge unsigned count.
  if (*ownerCount < 0 || *allocCount < 0) return false;
  const uint64_t records = static_cast<uint64_t>(*ownerCount) + static_cast<uint64_t>(*allocCount);
  // Such a reply still returns true with both counts set, so the size of the vector, not the
  // counts, tells how many records may be indexed.
  if (records * sizeof(DownDevInfo) > len - 8) return true;  // not all there: none is read
  devices->resize(records);
  if (records) memcpy(devices->data(), data + 8, records * sizeof(DownDevInfo));
  return true;
}

bool ReadTaskReply(const uint8_t* data, size_t len, int32_t* count, DownDevStatus* status,
                   std::vector<DownTaskInfo>* tasks) {
  constexpr size_t kFirstTask = 172;
  tasks->clear();
  if (!data || len < kFirstTask) return false;
  *count = ReadI32(data);
  if (*count < 0) return false;
  memcpy(status, data + 4, sizeof *status);
  const uint64_t held = (len - kFirstTask) / sizeof(DownTaskInfo);
  // Unlike the device reply, a short list is read as far as it goes: a count of 5 with bytes for
  // three and a half tasks gives 3. The count handed back stays 5.
  const uint64_t n = std::min<uint64_t>(held, static_cast<uint64_t>(*count));
  tasks->resize(n);
  if (n) memcpy(tasks->data(), data + kFirstTask, n * sizeof(DownTaskInfo));
  return true;
}

bool ReadPlanReply(const uint8_t* data, size_t len, int32_t* hasPlan, DownPlanInfo* plan,
                   DownDevStatus* status) {
  // A longer body passes and its surplus is ignored. The plan is copied even when hasPlan is 0, so
  // callers have to look at that first.
  if (!data || len < 4 + sizeof(DownPlanInfo) + sizeof(DownDevStatus)) return false;
  *hasPlan = ReadI32(data);
  memcpy(plan, data + 4, sizeof *plan);
  memcpy(status, data + 4 + sizeof *plan, sizeof *status);
  return true;
}

bool ReadFileStatusReply(const uint8_t* data, size_t len, int32_t* status) {
  if (!data || len < 4) return false;
  *status = ReadI32(data);
  return true;
}

std::vector<uint8_t> BuildDownStatusRequest(const std::vector<std::string>& finished,
                                            const std::vector<std::string>& stopped,
                                            const std::vector<std::string>& downloading) {
  const std::vector<std::string>* lists[3] = {&finished, &stopped, &downloading};
  size_t total = 0;
  for (auto* l : lists) total += l->size();
  // Two finished, no stopped and one downloading device give 16 + 40 * 3 = 136 bytes: counts 2, 0,
  // 1 at offsets 0, 4 and 8, names at 16, 56 and 96. The zero fill leaves the last four head bytes
  // 0.
  std::vector<uint8_t> out(16 + kIdnoLen * total, 0);
  for (int i = 0; i < 3; ++i) {
    const int32_t n = static_cast<int32_t>(lists[i]->size());
    memcpy(out.data() + 4 * i, &n, 4);
  }
  size_t at = 16;
  for (auto* l : lists) {
    for (const std::string& idno : *l) {
      SetFieldText(reinterpret_cast<char*>(out.data() + at), kIdnoLen, idno);
      at += kIdnoLen;
    }
  }
  return out;
}

bool ReadDownStatusRequest(const uint8_t* data, size_t len, std::vector<std::string> lists[3]) {
  if (!data || len < 16) return false;
  uint64_t total = 0;
  int32_t counts[3];
  for (int i = 0; i < 3; ++i) {
    counts[i] = ReadI32(data + 4 * i);
    if (counts[i] < 0) return false;
    total += static_cast<uint64_t>(counts[i]);
  }
  // The length must match exactly: three names need 136 bytes, and 135 or 137 are refused. The
  // lists are cleared only after this test, so a refused body leaves them as they were.
  if (16 + total * kIdnoLen != len) return false;
  size_t at = 16;
  for (int i = 0; i < 3; ++i) {
    lists[i].clear();
    for (int32_t k = 0; k < counts[i]; ++k, at += kIdnoLen)
      lists[i].push_back(FieldText(reinterpret_cast<const char*>(data + at), kIdnoLen));
  }
  return true;
}
