// Handle to connection: callers hold numbers, never pointers, so a handle of a connection
// that has gone finds nothing instead of freed memory. Handles are never reused.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/portgate/PortgateTypes.h"

class PortgateConnection;

class PortgateConnRegistry {
 public:
  static PortgateConnRegistry& Get();

  PORTGATE_CONN NextId();
  void Add(PORTGATE_CONN id, std::shared_ptr<PortgateConnection> conn);
  std::shared_ptr<PortgateConnection> Find(PORTGATE_CONN id);
  // The connection has ended: dropped now, or when its last holder lets go.
  void Closed(PORTGATE_CONN id);
  // The count after the change; -1 for an unknown handle.
  int AddRef(PORTGATE_CONN id);
  int Release(PORTGATE_CONN id);
  void Clear();

 private:
  struct Entry {
    std::shared_ptr<PortgateConnection> conn;
    int refs = 0;
    bool closed = false;
  };
  std::mutex mu_;
  std::unordered_map<PORTGATE_CONN, Entry> map_;
  PORTGATE_CONN next_ = 1;
};
