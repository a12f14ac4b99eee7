/*
 * Keeps a mutex-guarded table from handle to connection. An entry leaves once its connection has
 * ended and its count is zero, in whichever order that happens; until then Find still returns the
 * ended connection. Clear drops entries regardless of both.
 */
#include "platform/portgate/PortgateConnRegistry.h"

#include "platform/portgate/PortgateConnection.h"

PortgateConnRegistry& PortgateConnRegistry::Get() {
  static PortgateConnRegistry registry;
  return registry;
}

PORTGATE_CONN PortgateConnRegistry::NextId() {
  std::lock_guard<std::mutex> lock(mu_);
  return next_++;
}

void PortgateConnRegistry::Add(PORTGATE_CONN id, std::shared_ptr<PortgateConnection> conn) {
  std::lock_guard<std::mutex> lock(mu_);
  map_[id].conn = std::move(conn);
}

std::shared_ptr<PortgateConnection> PortgateConnRegistry::Find(PORTGATE_CONN id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = map_.find(id);
  return it == map_.end() ? nullptr : it->second.conn;
}

void PortgateConnRegistry::Closed(PORTGATE_CONN id) {
  std::shared_ptr<PortgateConnection> last;  // released after the lock
  std::lock_guard<std::mutex> lock(mu_);
  auto it = map_.find(id);
  if (it == map_.end()) return;
  it->second.closed = true;
  if (it->second.refs == 0) {
    last = std::move(it->second.conn);
    map_.erase(it);
  }
}

int PortgateConnRegistry::AddRef(PORTGATE_CONN id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = map_.find(id);
  return it == map_.end() ? -1 : ++it->second.refs;
}

int PortgateConnRegistry::Release(PORTGATE_CONN id) {
  std::shared_ptr<PortgateConnection> last;
  std::lock_guard<std::mutex> lock(mu_);
  auto it = map_.find(id);
  // An unmatched Release is refused, so the count never goes below zero.
  if (it == map_.end() || it->second.refs == 0) return -1;
  int refs = --it->second.refs;
  // Zero alone drops nothing while the connection is open. With refs at 2, Closed and then two
  // Releases give 1 and 0, the second erasing the entry; a third gets -1.
  if (refs == 0 && it->second.closed) {
    last = std::move(it->second.conn);
    map_.erase(it);
  }
  return refs;
}

void PortgateConnRegistry::Clear() {
  // Declared before the lock, hence destroyed after it: connection destructors run without mu_
  // held.
  std::unordered_map<PORTGATE_CONN, Entry> gone;
  std::lock_guard<std::mutex> lock(mu_);
  gone.swap(map_);
}
