// Common base of the whole-file and the partial download job. The marker of its base is
// cleared when a job is destroyed, so a late library callback for it finds IsSafeMemory
// false and leaves the object alone. A pooled job begins every use with a new generation,
// and the context it gives the libraries names the use, so a late callback of an earlier
// use is dropped as well.
#pragma once

#include <atomic>
#include <cstdint>

#include "service/core/xSafeMemoryCheck.h"

class CBaseDownloadJob : public xSafeMemoryCheck {
 public:
  CBaseDownloadJob() = default;
  ~CBaseDownloadJob() override = default;

  // Starts a new use of the object; callbacks registered for earlier uses no longer reach it.
  uint32_t NewGeneration() { return ++m_nGeneration; }
  uint32_t GetGeneration() const { return m_nGeneration.load(); }

 private:
  std::atomic<uint32_t> m_nGeneration{1};
};

// What a job hands a library as the context of its callbacks: the job and the use they
// belong to. It must live until the library handle is closed, after which no callback comes.
struct DownloadJobContext {
  CBaseDownloadJob* job = nullptr;
  uint32_t generation = 0;

  static DownloadJobContext For(CBaseDownloadJob* job) { return DownloadJobContext{job, job->GetGeneration()}; }
  // The job while it lives and is still in that use; null otherwise.
  static CBaseDownloadJob* Resolve(const void* context) {
    const auto* c = static_cast<const DownloadJobContext*>(context);
    if (c == nullptr || !xSafeMemoryCheck::IsSafeMemory(c->job)) return nullptr;
    return c->job->GetGeneration() == c->generation ? c->job : nullptr;
  }
};
