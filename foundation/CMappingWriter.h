// Writing side of the shared-memory mailbox: creates it and stores one message at a time.
#pragma once

#include "foundation/CMappingBase.h"

// Safe to use from several threads: operations that touch the slot run one at a time, and
// Close waits for a Write in flight. NotifyTerminate never waits, so it ends such a Write.
class CMappingWriter : public CMappingBase {
 public:
  CMappingWriter() = default;
  ~CMappingWriter() override;

  // Creates a fresh mailbox of capacity bytes; false for a capacity of 0, a bad key, or a
  // mailbox of that name still held by a running writer.
  bool Open(const char* key, uint32_t capacity, bool global) override;
  // Gives the reader up to 1000 ms to take the last message, then closes.
  bool Close() override;

  // Waits up to ms for the slot, stores the message and wakes the reader; false when not
  // open, longer than the capacity, or the wait does not succeed.
  bool Write(const void* message, uint32_t length, DWORD ms);
  // Wakes the reader, waits up to ms for it to empty the slot, then wakes it once more.
  bool WaitDrained(DWORD ms);

 private:
  bool WaitDrainedLocked(DWORD ms);

  std::mutex m_opLock;
};
