// One-slot shared-memory mailbox between two processes: the common part of both sides.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/win/NamedSharedMemory.h"
#include "platform/win/SharedEvents.h"
#include "platform/win/WaitHandle.h"
#include "platform/win/WinTypes.h"

// The mailbox "Local\<key>" (or "Global\<key>") is one shared block: a control area with the
// Writable, Readable and Terminate events (manual reset) and the process ids of both sides,
// then the length word (0 = empty) and capacity bytes of message. Every wait also ends,
// without success, when the other side's process has ended.
class CMappingBase {
 public:
  enum Event { kWritable = 0, kReadable = 1, kTerminate = 2 };
  // A wait covers the awaited event, Terminate and at most this many extra handles.
  static constexpr size_t kMaxWaitHandles = 62;
  // Longest mailbox name ("Local\" or "Global\" and the key).
  static constexpr size_t kMaxNameLength = 259;

  CMappingBase() = default;
  virtual ~CMappingBase();
  CMappingBase(const CMappingBase&) = delete;
  CMappingBase& operator=(const CMappingBase&) = delete;

  virtual bool Open(const char* key, uint32_t capacity, bool global) = 0;
  virtual bool Close();
  virtual bool IsOpen();

  // "Local\key" or "Global\key"; empty when the key is missing or the name too long.
  static std::string MakeMappingName(const char* key, bool global);

  void NotifyTerminate() { SignalEvent(kTerminate); }
  void SignalEvent(Event event);
  // Extra handles end a wait without success once signalled (a process that has ended, an
  // event that was set). The caller keeps them open until it has removed them again.
  bool AddWaitHandle(WaitHandle handle);
  void RemoveWaitHandle(WaitHandle handle);

 protected:
  // Sits at the start of the shared area; the length word follows it.
  struct Control {
    SharedEventBlock events;
    uint32_t capacity;
    std::atomic<int32_t> readerPid;
    // Bytes of the current message stored so far: the writer announces a message before it
    // has copied it all, so that the reader copies out while the writer still copies in.
    std::atomic<uint32_t> stored;
    std::atomic<uint32_t> storedWaiters;
  };

  // Bytes of shared area a mailbox of that capacity needs.
  static size_t AreaSize(uint32_t capacity);
  // Maps an area created or opened through m_shm; false (and closed) when it does not fit.
  bool Attach(uint32_t capacity, bool creator);
  // Waits for the event (then resets it); false for Terminate, an extra handle, the peer's
  // end, a time-out. The map lock must be held.
  bool Wait(Event event, DWORD ms);
  bool CloseLocked();
  // Index of the first extra handle that is signalled, one past them when the other side's
  // process has ended, -1 when neither.
  int FirstEndedWaitObject();

  uint8_t* Message() const { return m_view + 4; }
  uint32_t LoadLength() const;
  void StoreLength(uint32_t length);

  // Held shared while the mapping is used, exclusive while it is made or removed.
  std::shared_mutex m_mapLock;
  NamedSharedMemory m_shm;
  Control* m_control = nullptr;
  SharedEventBlock* m_events = nullptr;
  uint8_t* m_view = nullptr;  // the length word, followed by the message
  uint32_t m_capacity = 0;     // as the creator made it

 private:
  pid_t PeerPid() const;

  std::mutex m_waitLock;  // guards the handle list and the peer handle
  std::vector<WaitHandle> m_waitHandles;
  bool m_creator = false;
  pid_t m_peerPid = 0;
  WaitHandle m_peerHandle = kInvalidWaitHandle;
};
