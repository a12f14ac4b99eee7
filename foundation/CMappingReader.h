// Reading side of the shared-memory mailbox: opens the writer's mailbox and takes messages.
#pragma once

#include <chrono>

#include "foundation/CMappingBase.h"

class CMappingReader : public CMappingBase {
 public:
  CMappingReader() = default;
  ~CMappingReader() override = default;

  // Opens the mailbox a running writer of this user made with at least capacity bytes.
  bool Open(const char* key, uint32_t capacity, bool global) override;
  // Wakes a writer waiting for space, then closes.
  bool Close() override;

  // Waits up to ms for a message, copies at most size bytes of it into the buffer, reports
  // the bytes copied and empties the slot. False when the wait does not succeed, when the
  // slot is empty (it is handed back to the writer), or when the length word is above the
  // capacity: such a mailbox is corrupt and is terminated.
  bool Read(void* buffer, uint32_t size, uint32_t* length, DWORD ms);

 private:
  // Copies the first count bytes of a message of total bytes as the writer stores them;
  // false when the writer gives up, ends or stalls past the deadline.
  bool CopyOut(uint8_t* buffer, uint32_t count, uint32_t total, DWORD ms);
  bool WaitStored(uint32_t seen, std::chrono::steady_clock::time_point deadline);
};
