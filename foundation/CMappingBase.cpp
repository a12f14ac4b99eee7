/*
 * Sets up the shared block and supplies the waiting that reader and writer build on. Attach
 * initialises the control area for the creator or checks it for the opener, then sets the pointers
 * the other methods use. The map lock keeps these pointers valid: waits and signals hold it
 * shared, opening and closing exclusively. A wait watches its event, Terminate, the extra handles
 * and the peer process together, so a side is not left waiting for a process that has ended.
 */
#include "foundation/CMappingBase.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace {
// The length word sits here, so that the message starts cache-line aligned.
constexpr size_t kViewOffset = 124;
}  // namespace

CMappingBase::~CMappingBase() {
  std::unique_lock lock(m_mapLock);
  CloseLocked();
  CloseWaitHandle(m_peerHandle);
}

std::string CMappingBase::MakeMappingName(const char* key, bool global) {
  if (key == nullptr || *key == '\0') return std::string();
  std::string name = (global ? "Global\\" : "Local\\") + std::string(key);
  return name.size() > kMaxNameLength ? std::string() : name;
}

bool CMappingBase::IsOpen() {
  std::shared_lock lock(m_mapLock);
  return m_control != nullptr;
}

bool CMappingBase::Close() {
  std::unique_lock lock(m_mapLock);
  return CloseLocked();
}

bool CMappingBase::CloseLocked() {
  if (m_control == nullptr) return false;
  m_control = nullptr;
  m_events = nullptr;
  m_view = nullptr;
  m_capacity = 0;
  m_shm.Close();
  std::lock_guard guard(m_waitLock);
  CloseWaitHandle(m_peerHandle);
  m_peerHandle = kInvalidWaitHandle;
  m_peerPid = 0;
  return true;
}

// 124 bytes up to the length word, 4 for the word itself, then the message at offset 128: a
// capacity of 1000 needs 1128 bytes.
size_t CMappingBase::AreaSize(uint32_t capacity) { return kViewOffset + 4 + size_t{capacity}; }

bool CMappingBase::Attach(uint32_t capacity, bool creator) {
  static_assert(sizeof(Control) <= kViewOffset, "control area");
  uint8_t* area = static_cast<uint8_t*>(m_shm.Data());
  Control* control = reinterpret_cast<Control*>(area);
  if (creator) {
    const bool initial[] = {true, false, false};  // Writable starts set
    control->events.Init(initial, 3);
    control->capacity = capacity;
    control->readerPid.store(0);
    control->stored.store(0);
    control->storedWaiters.store(0);
  } else {
    // The creator's capacity, read once: the area must hold it, and the opener may ask for
    // less but not more.
    uint32_t made = control->capacity;
    if (made < capacity || m_shm.Size() < AreaSize(made)) {
      m_shm.Close();
      return false;
    }
    // The creator's size is used, not the requested one: with 4096 made, asking for 1024 gives
    // 4096 and asking for 8192 fails.
    capacity = made;
    control->readerPid.store(static_cast<int32_t>(getpid()));
  }
  m_creator = creator;
  m_control = control;
  m_events = &control->events;
  m_view = area + kViewOffset;
  m_capacity = capacity;
  return true;
}

void CMappingBase::SignalEvent(Event event) {
  std::shared_lock lock(m_mapLock);
  if (m_events != nullptr) m_events->Set(event);
}

bool CMappingBase::AddWaitHandle(WaitHandle handle) {
  if (handle < 0) return false;
  std::lock_guard guard(m_waitLock);
  if (std::find(m_waitHandles.begin(), m_waitHandles.end(), handle) != m_waitHandles.end()) {
    return true;
  }
  if (m_waitHandles.size() >= kMaxWaitHandles) return false;
  m_waitHandles.push_back(handle);
  return true;
}

void CMappingBase::RemoveWaitHandle(WaitHandle handle) {
  std::lock_guard guard(m_waitLock);
  m_waitHandles.erase(std::remove(m_waitHandles.begin(), m_waitHandles.end(), handle),
                      m_waitHandles.end());
}

pid_t CMappingBase::PeerPid() const {
  return m_creator ? m_control->readerPid.load() : m_shm.CreatorPid();
}

// Tested under the list lock, so that a handle removed by its owner is never polled again.
int CMappingBase::FirstEndedWaitObject() {
  std::lock_guard guard(m_waitLock);
  int index = FirstSignalledHandle(m_waitHandles.data(), m_waitHandles.size());
  if (index >= 0) return index;
  pid_t peer = PeerPid();
  if (peer <= 0 || peer == getpid()) return -1;  // no reader yet, or both sides in one process
  // Another reader may have attached since the last look, so the handle follows the pid.
  if (peer != m_peerPid) {
    CloseWaitHandle(m_peerHandle);
    m_peerPid = peer;
    m_peerHandle = OpenProcessWaitHandle(peer);
  }
  // A process that cannot be opened counts as ended.
  bool ended = m_peerHandle < 0 || IsWaitHandleSignalled(m_peerHandle);
  // With three extra handles, 0 to 2 name them and 3 stands for the peer.
  return ended ? static_cast<int>(m_waitHandles.size()) : -1;
}

bool CMappingBase::Wait(Event event, DWORD ms) {
  const int events[] = {event, kTerminate};
  // The awaited event stands first, so WAIT_OBJECT_0 means that one and any other result is a
  // failure.
  DWORD r = m_events->Wait(events, 2, [this] { return FirstEndedWaitObject(); }, ms);
  if (r != WAIT_OBJECT_0) return false;
  m_events->Reset(event);
  return true;
}

// Acquire pairs with the release in StoreLength: a side that sees the new length also sees what
// was stored before it.
uint32_t CMappingBase::LoadLength() const {
  return reinterpret_cast<std::atomic<uint32_t>*>(m_view)->load(std::memory_order_acquire);
}

void CMappingBase::StoreLength(uint32_t length) {
  reinterpret_cast<std::atomic<uint32_t>*>(m_view)->store(length, std::memory_order_release);
}
