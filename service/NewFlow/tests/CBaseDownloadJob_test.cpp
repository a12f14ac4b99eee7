#include "service/NewFlow/CBaseDownloadJob.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A late callback names the job and the use it was registered for: it reaches the job only
// while the job lives and is still in that use.
TEST(BaseDownloadJob, ContextResolvesOnlyForItsOwnUse) {
  auto job = std::make_unique<CBaseDownloadJob>();
  const DownloadJobContext first = DownloadJobContext::For(job.get());
  EXPECT_EQ(job.get(), DownloadJobContext::Resolve(&first));
  job->NewGeneration();  // the pooled job is taken for its next use
  const DownloadJobContext second = DownloadJobContext::For(job.get());
  EXPECT_EQ(nullptr, DownloadJobContext::Resolve(&first)) << "a callback of the earlier use is dropped";
  EXPECT_EQ(job.get(), DownloadJobContext::Resolve(&second));
  CBaseDownloadJob* gone = job.get();
  job.reset();
  const DownloadJobContext stale{gone, second.generation};
  EXPECT_EQ(nullptr, DownloadJobContext::Resolve(&stale)) << "a destroyed job is never touched";
  EXPECT_EQ(nullptr, DownloadJobContext::Resolve(nullptr));
}

}  // namespace
