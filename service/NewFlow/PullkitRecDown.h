// The service's binding of pullkit's RD calls: one whole-file download from a byte offset.
// Open, both callbacks, start; to end, do-nothing callbacks with a null context, stop and
// close. Once Close has returned no callback of the download runs any more.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/pullkit/pullkit.h"

class CPullkitRecDown {
 public:
  CPullkitRecDown() = default;
  ~CPullkitRecDown() { Close(); }
  CPullkitRecDown(const CPullkitRecDown&) = delete;
  CPullkitRecDown& operator=(const CPullkitRecDown&) = delete;

  bool IsOpen() const { return m_handle.load() != 0; }
  // False when a download is open already. The library's results are not tested.
  bool Start(const char* devIDNO, const char* devFile, int64_t offset, void* context, PULLKIT_MsgCB onMsg,
             PULLKIT_DownDataCB onData);
  // Must not be called while holding a lock that the callbacks take.
  void Close();

 private:
  std::atomic<int64_t> m_handle{0};
};
