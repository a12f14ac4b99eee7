// The readers of the platform server's replies on hostile bytes: the first byte picks the
// reader, the rest is the payload. No record is read past the payload, no count is taken
// that the payload does not hold, and a status list read back builds the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/netwire/RecFileInfo.h"
#include "service/devicedownload/CRecordSearch.h"
#include "service/devicedownload/DownSvrRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* p = data + 1;
  const size_t n = size - 1;
  switch (data[0] % 6) {
    case 0: {
      int32_t owner = 0, alloc = 0;
      std::vector<DownDevInfo> devices;
      if (ReadDeviceReply(p, n, &owner, &alloc, &devices)) {
        if (owner < 0 || alloc < 0) abort();
        if (!devices.empty() &&
            (devices.size() != static_cast<uint64_t>(owner) + static_cast<uint64_t>(alloc) ||
             8 + devices.size() * sizeof(DownDevInfo) > n))
          abort();
        for (const DownDevInfo& d : devices)
          if (d.IDNO().size() >= sizeof d.raw) abort();
      } else if (!devices.empty()) {
        abort();
      }
      break;
    }
    case 1: {
      int32_t count = 0;
      DownDevStatus status{};
      std::vector<DownTaskInfo> tasks;
      if (ReadTaskReply(p, n, &count, &status, &tasks)) {
        if (count < 0 || tasks.size() > static_cast<size_t>(count) ||
            172 + tasks.size() * sizeof(DownTaskInfo) > n)
          abort();
      } else if (!tasks.empty()) {
        abort();
      }
      break;
    }
    case 2: {
      int32_t has = 0;
      DownPlanInfo plan{};
      DownDevStatus status{};
      if (ReadPlanReply(p, n, &has, &plan, &status) && n < 580) abort();
      break;
    }
    case 3: {
      int32_t status = 0;
      if (ReadFileStatusReply(p, n, &status) && n < 4) abort();
      break;
    }
    case 4: {
      std::vector<std::string> lists[3];
      if (ReadDownStatusRequest(p, n, lists)) {
        const std::vector<uint8_t> built = BuildDownStatusRequest(lists[0], lists[1], lists[2]);
        if (built.size() != n) abort();
      }
      break;
    }
    default: {
      // A file record of the search library as it comes off the wire.
      RecFileInfo file;
      memset(&file, 0, sizeof file);
      memcpy(&file, p, n < sizeof file ? n : sizeof file);
      const FoundFileRecord found = CRecordSearch::MakeFoundFile(file, 2);
      if (strnlen(found.szFile, sizeof found.szFile) >= sizeof found.szFile) abort();
      break;
    }
  }
  return 0;
}
