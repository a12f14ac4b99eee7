/*
 * Runs posted tasks on worker threads behind plain functions that take number handles. A call that
 * works on a pool turns its handle into a shared pointer through the registry, then uses the pool
 * after the registry lock is released. Posting appends the task to the pool's queue and may add a
 * thread; workers take tasks from the front and leave after idling too long or once a stopping
 * pool has an empty queue. Each pool guards its changing state with one mutex, which is not held
 * while a task runs.
 */
#include "platform/taskhive/taskhive.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

// One pool: a FIFO of tasks and a set of worker threads between min and max.
class TaskPool {
 public:
  TaskPool(int minThreads, int maxThreads, uint32_t idleMs)
      : min_(minThreads), max_(maxThreads), idle_(idleMs) {}
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  ~TaskPool() { Stop(); }

  bool StartThreads() {
    std::lock_guard<std::mutex> lk(mu_);
    for (int i = 0; i < min_; ++i)
      if (!SpawnLocked()) return false;
    return true;
  }

  bool Add(ITaskHiveTask* task) {
    std::vector<std::thread> done;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (stopping_) return false;
      queue_.push_back(task);
      // The new task is already counted, so a thread is added when queued tasks outnumber waiting
      // threads. With one thread waiting, a first task adds none, but a second arriving before the
      // first is taken gives 2 > 1 and adds one. If that start fails while other threads live, the
      // task stays queued for them.
      if (queue_.size() > static_cast<size_t>(waiting_) && live_ < max_ && !SpawnLocked() &&
          live_ == 0) {
        queue_.pop_back();  // nobody could ever run it
        return false;
      }
      done.swap(finished_);
    }
    cv_.notify_one();
    for (auto& t : done) t.join();
    return true;
  }

  // False when called from one of the pool's own threads, which cannot join itself.
  bool Stop() {
    std::vector<std::thread> all;
    {
      std::lock_guard<std::mutex> lk(mu_);
      for (auto& [id, t] : threads_)
        if (t.get_id() == std::this_thread::get_id()) return false;
      stopping_ = true;
      for (auto& [id, t] : threads_) all.push_back(std::move(t));
      threads_.clear();
      for (auto& t : finished_) all.push_back(std::move(t));
      finished_.clear();
    }
    cv_.notify_all();
    // Joined without mu_, since workers need it to take the remaining tasks and to leave; holding
    // it here would deadlock.
    for (auto& t : all)
      if (t.joinable()) t.join();
    return true;
  }

  int ThreadCount() {
    std::lock_guard<std::mutex> lk(mu_);
    return live_;
  }

 private:
  bool SpawnLocked() {
    uint64_t id = nextId_++;
    try {
      // Run begins by locking mu_, which the caller holds, so the map entry exists before the new
      // thread can look itself up.
      threads_.emplace(id, std::thread([this, id] { Run(id); }));
    } catch (const std::system_error&) {
      return false;
    }
    ++live_;
    return true;
  }

  void Run(uint64_t id) {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      while (queue_.empty() && !stopping_) {
        ++waiting_;
        bool woke = cv_.wait_for(lk, std::chrono::milliseconds(idle_),
                                 [this] { return !queue_.empty() || stopping_; });
        --waiting_;
        // A thread that times out at the minimum waits again. With min 0 even the last one leaves,
        // and the next Add starts another because one task outnumbers zero waiting threads.
        if (!woke && live_ > min_) {
          // Shrink: hand our own thread object to whoever joins next.
          auto it = threads_.find(id);
          finished_.push_back(std::move(it->second));
          threads_.erase(it);
          --live_;
          return;
        }
      }
      if (queue_.empty()) {  // stopping, queue drained
        --live_;
        return;
      }
      ITaskHiveTask* task = queue_.front();
      queue_.pop_front();
      // Unlocked so that other workers can go on and the task itself can post to this pool.
      lk.unlock();
      RunTask(task);
      lk.lock();
    }
  }

  static void RunTask(ITaskHiveTask* task) {
    // The task may delete itself inside DoTask: nothing of it is used afterwards.
    try {
      task->DoTask();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "taskhive: task ended by exception: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "taskhive: task ended by an unknown exception\n");
    }
  }

  const int min_;
  const int max_;
  const uint32_t idle_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ITaskHiveTask*> queue_;
  std::unordered_map<uint64_t, std::thread> threads_;
  std::vector<std::thread> finished_;  // shrunk threads not yet joined
  uint64_t nextId_ = 1;
  int live_ = 0;
  int waiting_ = 0;
  bool stopping_ = false;
};

// Handles are numbers looked up here, so a stale handle is refused instead of followed.
struct Registry {
  std::mutex mu;
  std::unordered_map<uintptr_t, std::shared_ptr<TaskPool>> pools;
  // Starts at 1 because 0 would equal the null handle that reports failure.
  uintptr_t nextHandle = 1;
  int initCount = 0;
  TASKHIVE_HANDLE defaultPool = nullptr;
};

Registry& Reg() {
  static Registry r;
  return r;
}

// The shared pointer keeps the pool alive for the caller even if another thread erases the handle
// meanwhile.
std::shared_ptr<TaskPool> Find(TASKHIVE_HANDLE h) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lk(r.mu);
  auto it = r.pools.find(reinterpret_cast<uintptr_t>(h));
  return it == r.pools.end() ? nullptr : it->second;
}

}  // namespace

int TASKHIVE_Initialize() {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lk(r.mu);
  ++r.initCount;
  return 0;
}

int TASKHIVE_UnInitialize() {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lk(r.mu);
  if (r.initCount == 0) return 1;
  // The last call forgets the default pool but stops no pool.
  if (--r.initCount == 0) r.defaultPool = nullptr;
  return 0;
}

TASKHIVE_HANDLE TASKHIVE_StartTaskPool(int minThreads, int maxThreads, uint32_t idleMs) {
  if (minThreads < 0 || maxThreads < 1 || minThreads > maxThreads) return nullptr;
  auto pool = std::make_shared<TaskPool>(minThreads, maxThreads, idleMs);
  if (!pool->StartThreads()) return nullptr;  // the destructor joins what started
  Registry& r = Reg();
  std::lock_guard<std::mutex> lk(r.mu);
  uintptr_t h = r.nextHandle++;
  r.pools.emplace(h, std::move(pool));
  return reinterpret_cast<TASKHIVE_HANDLE>(h);
}

int TASKHIVE_StopTaskPool(TASKHIVE_HANDLE pool) {
  // Stop drains the queue with the registry unlocked, so tasks still running can call these
  // functions without deadlock.
  std::shared_ptr<TaskPool> p = Find(pool);
  if (!p || !p->Stop()) return 1;
  Registry& r = Reg();
  std::lock_guard<std::mutex> lk(r.mu);
  r.pools.erase(reinterpret_cast<uintptr_t>(pool));
  if (r.defaultPool == pool) r.defaultPool = nullptr;
  return 0;
}

int TASKHIVE_AddTPTask(TASKHIVE_HANDLE pool, ITaskHiveTask* task) {
  if (task == nullptr) return 1;
  std::shared_ptr<TaskPool> p = Find(pool);
  // After a nonzero result the pool keeps no pointer to the task, so it stays with the caller.
  return p && p->Add(task) ? 0 : 1;
}

TASKHIVE_HANDLE TASKHIVE_StartThrdPool(int threads) {
  // hardware_concurrency may report 0, hence the floor of one.
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return TASKHIVE_StartTaskPool(threads, threads);
}

int TASKHIVE_StopThrdPool(TASKHIVE_HANDLE pool) { return TASKHIVE_StopTaskPool(pool); }

int TASKHIVE_SetDefaultThrdPool(TASKHIVE_HANDLE pool) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lk(r.mu);
  // Null passes the check and clears the default.
  if (pool != nullptr && r.pools.count(reinterpret_cast<uintptr_t>(pool)) == 0) return 1;
  r.defaultPool = pool;
  return 0;
}

TASKHIVE_HANDLE TASKHIVE_GetDefaultThrdPool() {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lk(r.mu);
  return r.defaultPool;
}

int TASKHIVE_GetThreadCount(TASKHIVE_HANDLE pool) {
  std::shared_ptr<TaskPool> p = Find(pool);
  return p ? p->ThreadCount() : -1;
}
