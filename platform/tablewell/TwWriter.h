// A statement writer: one bounded FIFO and one worker thread that runs the statements in the
// order given; a failing statement is logged and the queue goes on. The worker takes all
// that is queued at once and sends runs of writing statements as one multi-statement text
// in one transaction, so a flush of many rows costs a few round trips instead of one per row.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tablewell/TwPool.h"

namespace tablewell {

class Writer {
 public:
  // `pool` answers the pool for each statement, so a writer on the default pool follows it.
  Writer(std::function<std::shared_ptr<Pool>()> pool, size_t queueLimit);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  int Push(const char* sql);
  void Close();  // runs what is queued, then joins the worker

 private:
  void Run();
  // One pass: what was queued when the worker woke, run in order, in multi-statement
  // batches where the statements allow it.
  void RunPass(std::vector<std::string>& pass);
  void RunOne(const std::string& sql);
  void RunBatch(const std::vector<std::string>& pass, size_t begin, size_t end);
  Connection* Leased(std::string* error);
  void Failed(const std::string& error, const std::string& sql);

  std::function<std::shared_ptr<Pool>()> m_pool;
  const size_t m_limit;
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<std::string> m_queue;
  bool m_closing = false;
  bool m_fullReported = false;
  std::thread m_worker;
  // Worker-only state.
  Lease m_lease;
  std::shared_ptr<Pool> m_leasePool;
  unsigned m_failuresInRow = 0;
};

}  // namespace tablewell
