/*
 * Exercises the engine's workers and the station registry on their own, with no database or
 * recorder set up here. A template builds each manager, lets it run for 50 ms and requires its
 * stop to take less than a second. The progress file writer gets the same limit, but as a
 * singleton it is also deleted at the end. The remaining tests call objects whose threads are not
 * started, and the registry test uses a local registry instead of the process-wide one.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "foundation/xTick.h"
#include "service/NewFlow/CDownloadManager.h"
#include "service/core/CDownSvrSettings.h"
#include "service/NewFlow/CFileListManager.h"
#include "service/NewFlow/CFileProgressManager.h"
#include "service/NewFlow/CFileSearchManager.h"
#include "service/NewFlow/CPartialDownloadManager.h"
#include "service/NewFlow/CWifiStationRegistry.h"

namespace {

// A worker told to stop ends at its next poll, well within a second.
template <typename T, typename... Args>
void StartsAndStopsPromptly(Args&... args) {
  T worker(args...);
  worker.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(worker.IsHung(5000));
  const int64_t begin = xGetTickCount64();
  worker.StopAndWait();
  EXPECT_LT(xGetTickCount64() - begin, 1000);
}

TEST(EngineThreads, ManagersStartAndStopPromptly) {
  CDownSvrSettings settings;
  StartsAndStopsPromptly<CDownloadManager>(settings);
  StartsAndStopsPromptly<CFileSearchManager>();
  StartsAndStopsPromptly<CPartialDownloadManager>();
  StartsAndStopsPromptly<CFileProgressManager>();
}

TEST(EngineThreads, StatusFillersReportNothingYet) {
  std::vector<DownRecInfo> list;
  // Starting from 5 proves that the filler writes 0 itself instead of leaving the caller's value
  // alone.
  int devices = 5;
  CFileSearchManager search;
  search.GetDownloadStatus(devices, list);
  EXPECT_EQ(0, devices);
  devices = 5;
  CFileProgressManager progress;
  progress.GetDownloadStatus(devices, list);
  EXPECT_EQ(0, devices);
  EXPECT_TRUE(list.empty());
}

TEST(EngineThreads, WifiAddressFlagGatesJobStarts) {
  CDownSvrSettings settings;
  CDownloadManager manager(settings);
  EXPECT_FALSE(manager.HasSetSvrWLanAddr());
  manager.SetHasSetSvrWLanAddr();
  EXPECT_TRUE(manager.HasSetSvrWLanAddr());
}

TEST(EngineThreads, ProgressFileWriterStartsOnceAndStops) {
  CFileListManager* writer = CFileListManager::GetInstance();
  EXPECT_EQ(writer, CFileListManager::GetInstance());
  writer->StartWriteThread();
  writer->StartWriteThread();  // already runs: nothing more
  EXPECT_TRUE(writer->IsWriteThreadRunning());
  const int64_t begin = xGetTickCount64();
  writer->StopWriteThread();
  EXPECT_LT(xGetTickCount64() - begin, 1000);
  EXPECT_FALSE(writer->IsWriteThreadRunning());
  // The instance is deleted only after its thread has stopped, so no later test in this process
  // inherits it.
  CFileListManager::DeleteInstance();
}

TEST(EngineThreads, StationRegistryGroupsServersAndKeepsTheirIds) {
  CWifiStationRegistry registry;
  registry.GetStation("depot")->AddServer(11, "W1", "10.0.0.1", 0, "10.0.0.2");
  registry.GetStation("depot")->AddServer(12, "W2", "10.0.0.3", 6610, "");
  registry.SetServerID("W1", 11);
  EXPECT_EQ(1u, registry.GetStationCount());
  const CWifiStation* depot = registry.GetStation("depot");
  ASSERT_EQ(2u, depot->m_servers.size());
  EXPECT_EQ(6613, depot->m_servers.at("W1").nDevPort);  // 0 is the default port
  // Both ports come from the one port argument: 0 gives 6613 twice, while W2's 6610 is kept.
  EXPECT_EQ(6613, depot->m_servers.at("W1").nDevPort2);
  EXPECT_EQ(6610, depot->m_servers.at("W2").nDevPort2);
  EXPECT_EQ(11, registry.GetServerID("W1"));
  // 0 stands for "no such server", for an unknown name as well as for a null pointer.
  EXPECT_EQ(0, registry.GetServerID("W9"));
  EXPECT_EQ(0, registry.GetServerID(nullptr));
  registry.Clear();
  EXPECT_EQ(0u, registry.GetStationCount());
  EXPECT_EQ(11, registry.GetServerID("W1")) << "IDs outlive the stations";
}

}  // namespace
