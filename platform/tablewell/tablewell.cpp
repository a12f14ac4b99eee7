/*
 * Turns the TABLEWELL_ calls into work on pools and writers that are looked up by number in one
 * mutex-guarded registry. Opening one draws the next number as its handle; later calls copy the
 * shared_ptr out, so the object survives a close on another thread. Connecting, closing and
 * joining run after the registry lock is released, because a writer on the default pool takes that
 * lock on its own thread to find the pool, and joining it under the lock would deadlock. A pool is
 * opened, then started, and may then be made the default.
 */
#include "platform/tablewell/tablewell.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/tablewell/TwLog.h"
#include "platform/tablewell/TwRegistry.h"
#include "platform/tablewell/TwWriter.h"

namespace tablewell {

namespace {

constexpr size_t kDefaultQueueLimit = 100000;

// The mutex guards all the other fields. Pools and writers draw from the same nextHandle, so a
// pool's number never finds a writer; it starts at 1 because 0 stands for the default pool.
struct Registry {
  std::mutex mutex;
  int initCount = 0;
  uintptr_t nextHandle = 1;
  std::map<uintptr_t, std::shared_ptr<Pool>> pools;
  std::map<uintptr_t, std::shared_ptr<Writer>> writers;
  std::vector<uintptr_t> defaults;  // most recent last
};

Registry& Reg() {
  static Registry* reg = new Registry;  // outlives every static user
  return *reg;
}

std::atomic<int> g_dbType{1};

uintptr_t Id(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }

std::shared_ptr<Writer> FindWriter(TW_HLOG handle) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.writers.find(Id(handle));
  return it == r.writers.end() ? nullptr : it->second;
}

// A limit of 0 or less becomes kDefaultQueueLimit. The worker thread starts in the Writer
// constructor, before the handle exists, and sleeps until the first Push.
TW_HLOG AddWriter(std::function<std::shared_ptr<Pool>()> pool, int queueLimit) {
  size_t limit = queueLimit > 0 ? static_cast<size_t>(queueLimit) : kDefaultQueueLimit;
  auto writer = std::make_shared<Writer>(std::move(pool), limit);
  Registry& r = Reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  uintptr_t id = r.nextHandle++;
  r.writers[id] = std::move(writer);
  return reinterpret_cast<TW_HLOG>(id);
}

}  // namespace

std::shared_ptr<Pool> FindPool(TW_HPOOL handle) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  uintptr_t id = Id(handle);
  if (id == 0) {
    if (r.defaults.empty()) return nullptr;
    id = r.defaults.back();
  }
  auto it = r.pools.find(id);
  return it == r.pools.end() ? nullptr : it->second;
}

}  // namespace tablewell

using namespace tablewell;

int TABLEWELL_Initialize(int dbType) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.initCount++ == 0) g_dbType.store(dbType);
  return TW_OK;
}

int TABLEWELL_UnInitialize() {
  Registry& r = Reg();
  std::map<uintptr_t, std::shared_ptr<Pool>> pools;
  std::map<uintptr_t, std::shared_ptr<Writer>> writers;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    // A call without a matching Initialize is refused, so the count never drops below zero.
    if (r.initCount == 0) return TW_ERR_PARAM;
    if (--r.initCount > 0) return TW_OK;
    pools.swap(r.pools);
    writers.swap(r.writers);
    r.defaults.clear();
  }
  // Writers go before pools: Close still runs what is queued, and a writer opened on a named pool
  // needs that pool working to do so.
  for (auto& w : writers) w.second->Close();
  for (auto& p : pools) p.second->Close();
  return TW_OK;
}

void TABLEWELL_SetDBType(int dbType) { g_dbType.store(dbType); }

int TABLEWELL_GetDBType() { return g_dbType.load(); }

TW_HPOOL TABLEWELL_OpenDBPool(const char* address, const char* database, const char* user,
                              const char* password, int port, int /*flags*/) {
  ServerAddress a;
  // Null strings become empty ones, since a std::string must not be built from a null pointer.
  a.host = address != nullptr ? address : "";
  a.database = database != nullptr ? database : "";
  a.user = user != nullptr ? user : "";
  a.password = password != nullptr ? password : "";
  a.port = port;
  auto pool = std::make_shared<Pool>(std::move(a));
  Registry& r = Reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  uintptr_t id = r.nextHandle++;
  r.pools[id] = std::move(pool);
  return reinterpret_cast<TW_HPOOL>(id);
}

int TABLEWELL_StartWork(TW_HPOOL handle, int initial, int maximum, int connectTimeoutSec) {
  // FindPool would take null for the default pool, so it is refused here first.
  if (handle == nullptr) return TW_ERR_PARAM;
  std::shared_ptr<Pool> pool = FindPool(handle);
  if (pool == nullptr) return TW_ERR_PARAM;
  return pool->Start(initial, maximum, connectTimeoutSec);
}

int TABLEWELL_StopWork(TW_HPOOL handle) {
  if (handle == nullptr) return TW_ERR_PARAM;
  std::shared_ptr<Pool> pool = FindPool(handle);
  if (pool == nullptr) return TW_ERR_PARAM;
  pool->Stop();
  return TW_OK;
}

int TABLEWELL_CloseDBPool(TW_HPOOL handle) {
  Registry& r = Reg();
  std::shared_ptr<Pool> pool;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.pools.find(Id(handle));
    if (it == r.pools.end()) return TW_ERR_PARAM;
    pool = std::move(it->second);
    r.pools.erase(it);
    // Removing the number uncovers the one set before it: with defaults {3, 7}, closing 7 makes 3
    // the default again.
    r.defaults.erase(std::remove(r.defaults.begin(), r.defaults.end(), Id(handle)),
                     r.defaults.end());
  }
  pool->Close();
  return TW_OK;
}

int TABLEWELL_SetDefaultDBPool(TW_HPOOL handle) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  uintptr_t id = Id(handle);
  if (r.pools.count(id) == 0) return TW_ERR_PARAM;
  // A number is kept only once, at its latest place: {3, 7} becomes {7, 3} when 3 is set again.
  r.defaults.erase(std::remove(r.defaults.begin(), r.defaults.end(), id), r.defaults.end());
  r.defaults.push_back(id);
  return TW_OK;
}

TW_HLOG TABLEWELL_OpenLog(int queueLimit, int /*flags*/) {
  return AddWriter([] { return FindPool(nullptr); }, queueLimit);
}

TW_HLOG TABLEWELL_OpenLogEx(TW_HPOOL handle, int queueLimit, int flags) {
  if (handle == nullptr) return TABLEWELL_OpenLog(queueLimit, flags);
  std::shared_ptr<Pool> pool = FindPool(handle);
  if (pool == nullptr) return nullptr;
  // The writer keeps the pool object; once the pool is closed its statements fail.
  return AddWriter([pool] { return pool; }, queueLimit);
}

int TABLEWELL_WriteLog(TW_HLOG handle, const char* sql, int /*flags*/) {
  if (sql == nullptr || *sql == '\0') return TW_ERR_PARAM;
  // The copy of the shared_ptr keeps the writer alive during Push even if TABLEWELL_CloseLog
  // removes it meanwhile; Push then answers TW_ERR_CLOSED once closing has begun.
  std::shared_ptr<Writer> writer = FindWriter(handle);
  if (writer == nullptr) return TW_ERR_PARAM;
  return writer->Push(sql);
}

int TABLEWELL_CloseLog(TW_HLOG handle) {
  Registry& r = Reg();
  std::shared_ptr<Writer> writer;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.writers.find(Id(handle));
    if (it == r.writers.end()) return TW_ERR_PARAM;
    writer = std::move(it->second);
    r.writers.erase(it);
  }
  // The handle is already gone from the registry, so no later TABLEWELL_WriteLog can find the
  // writer while this waits for its queue to run out.
  writer->Close();
  return TW_OK;
}
