#include "service/core/xSafeMemoryCheck.h"

#include <cstdint>
#include <cstring>
#include <strings.h>
#include <mutex>
#include <unordered_set>

namespace {

// Process-wide set of live objects, split by address so constructors on many threads
// rarely meet on one lock.
class LiveSet {
 public:
  void Add(const void* p) {
    Shard& s = ShardOf(p);
    std::lock_guard<std::mutex> lk(s.mu);
    s.live.insert(p);
  }
  void Remove(const void* p) {
    Shard& s = ShardOf(p);
    std::lock_guard<std::mutex> lk(s.mu);
    s.live.erase(p);
  }
  // Runs test under the shard lock, so the object cannot leave the set meanwhile.
  template <class F>
  bool IfLive(const void* p, F test) {
    Shard& s = ShardOf(p);
    std::lock_guard<std::mutex> lk(s.mu);
    return s.live.count(p) != 0 && test();
  }

 private:
  struct Shard {
    std::mutex mu;
    std::unordered_set<const void*> live;
  };
  static constexpr size_t kShards = 64;
  Shard& ShardOf(const void* p) {
    uintptr_t v = reinterpret_cast<uintptr_t>(p);
    return shards_[(v >> 4 ^ v >> 12) % kShards];
  }
  Shard shards_[kShards];
};

LiveSet& Live() {
  static LiveSet* set = new LiveSet;  // never destroyed: static objects die in any order
  return *set;
}

}  // namespace

xSafeMemoryCheck::xSafeMemoryCheck() { Mark(); }

xSafeMemoryCheck::xSafeMemoryCheck(const xSafeMemoryCheck&) { Mark(); }

void xSafeMemoryCheck::Mark() {
  std::memset(m_szMemFlag, 0, sizeof(m_szMemFlag));
  std::memcpy(m_szMemFlag, kMarker, sizeof(kMarker));
  Live().Add(this);
}

xSafeMemoryCheck::~xSafeMemoryCheck() {
  Live().Remove(this);
  // explicit_bzero: a plain memset of a dying object is dropped by the optimiser.
  explicit_bzero(m_szMemFlag, sizeof(m_szMemFlag));
}

bool xSafeMemoryCheck::IsSafeMemory(const xSafeMemoryCheck* p) {
  if (p == nullptr) return false;
  return Live().IfLive(p, [p] {
    return std::memcmp(p->m_szMemFlag, kMarker, sizeof(kMarker)) == 0;
  });
}
