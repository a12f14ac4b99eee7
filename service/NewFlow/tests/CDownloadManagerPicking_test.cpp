// Limits and picking of the download manager over real device queues (no database: the
// queues' days restore nothing).
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/xTick.h"
#include "service/NewFlow/CDeviceFileQueue.h"
#include "service/NewFlow/CDownloadManager.h"
#include "service/NewFlow/tests/support/QueueRecords.h"

namespace {

constexpr int kDay = 20240520;

// Every queue is held twice through shared pointers: by IDNO for the lookup during picking, and in
// a list for RefreshWaitingDevices. A test fills the waiting set first, then picks, and the
// manager moves devices into its table as jobs are added.
class DownloadManagerPicking : public ::testing::Test {
 protected:
  // Devices "D00".."D<n-1>", each with `files` queued files.
  void MakeDevices(int n, int files) {
    for (int d = 0; d < n; ++d) {
      char idno[8];
      snprintf(idno, sizeof(idno), "D%02d", d);
      auto queue = std::make_shared<CDeviceFileQueue>(idno);
      std::vector<QueueFileInfo> records;
      for (int f = 0; f < files; ++f)
        records.push_back(MakeRecord(std::string("/mnt/") + idno + "_" + std::to_string(f) + ".avi"));
      queue->AddFiles(kDay, records, nullptr);
      queues_[idno] = queue;
      list_.push_back(queue);
    }
  }
  CFileQueueItem* Next(CDownloadManager& manager) {
    // The manager chooses the device and this callback supplies that device's next file. A null
    // result tells it that the device has nothing to offer.
    return manager.PickNextItem([this](const std::string& idno) -> CFileQueueItem* {
      auto it = queues_.find(idno);
      return it == queues_.end() ? nullptr : it->second->GetNextItem(nullptr);
    });
  }
  // Dispatches as the manager does, until the limit is reached or nothing is left.
  int Dispatch(CDownloadManager& manager, std::map<std::string, int>& running, int already = 0) {
    int started = already;
    while (started < manager.GetJobLimit()) {
      CFileQueueItem* item = Next(manager);
      if (item == nullptr) break;
      // Both records have to be made before the next pick. The attached mark keeps the queue from
      // offering the same file again, and the job count lets the manager see when the device has
      // reached its limit.
      item->SetJobAttached(1);
      manager.AddDeviceJob(item->GetDevIDNO());
      ++running[item->GetDevIDNO()];
      ++started;
    }
    return started;
  }

  std::map<std::string, std::shared_ptr<CDeviceFileQueue>> queues_;
  std::vector<std::shared_ptr<CDeviceFileQueue>> list_;
};

TEST_F(DownloadManagerPicking, LimitsOverFiftyDevices) {
  // Mode 0 multiplies the two device settings, 2 x 10 = 20 and 3 x 5 = 15, and takes no notice of
  // MaxFile. Mode 1 uses MaxFile and takes no notice of MaxDevice: 64 jobs at 2 each spread over
  // 32 devices. With 1 each, the 50 devices stop it at 50, and with 300 allowed the 50 x 5 files
  // run out at 250.
  const struct {
    const char* ini;
    int limit;
    int running;     // jobs started
    int devices;     // devices with jobs
    int perDevice;   // most jobs of one device
  } cases[] = {
      {"Mode=0\r\nFilePreDevice=2\r\nMaxDevice=10\r\n", 20, 20, 10, 2},
      {"Mode=0\r\nFilePreDevice=3\r\nMaxDevice=5\r\nMaxFile=1\r\n", 15, 15, 5, 3},
      {"Mode=1\r\nMaxFile=64\r\nFilePreDevice=2\r\nMaxDevice=1\r\n", 64, 64, 32, 2},
      {"Mode=1\r\nMaxFile=64\r\nFilePreDevice=1\r\n", 64, 50, 50, 1},
      {"Mode=1\r\nMaxFile=300\r\nFilePreDevice=8\r\n", 300, 250, 50, 5},  // files run out
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    // The queues are rebuilt because the previous case left their items attached to jobs.
    queues_.clear();
    list_.clear();
    MakeDevices(50, 5);
    ScopedSettings settings(std::string("[DOWNLOAD]\r\n") + c.ini);
    CDownloadManager manager(settings.get());
    manager.LoadSettings();
    EXPECT_EQ(manager.GetJobLimit(), c.limit);
    manager.RefreshWaitingDevices(list_);
    EXPECT_EQ(manager.GetWaitingCount(), 50u);
    std::map<std::string, int> running;
    EXPECT_EQ(Dispatch(manager, running), c.running);
    EXPECT_EQ(static_cast<int>(running.size()), c.devices);
    int most = 0;
    for (auto& [idno, n] : running) most = std::max(most, n);
    EXPECT_EQ(most, c.perDevice);
    EXPECT_EQ(static_cast<int>(manager.GetDeviceCount()), c.devices);
  }
}

TEST_F(DownloadManagerPicking, ADeviceAtItsLimitGetsItsNextFileOnceAJobEnds) {
  MakeDevices(2, 4);
  ScopedSettings settings("[DOWNLOAD]\r\nMode=1\r\nMaxFile=3\r\nFilePreDevice=2\r\n");
  CDownloadManager manager(settings.get());
  manager.LoadSettings();
  manager.RefreshWaitingDevices(list_);
  std::map<std::string, int> running;
  // D00 is filled to its limit of 2 first, and the third and last job goes to D01.
  ASSERT_EQ(Dispatch(manager, running), 3);
  EXPECT_EQ(running["D00"], 2);
  EXPECT_EQ(running["D01"], 1);
  // The return value is the number of jobs the device still has; an unknown device gives -1.
  EXPECT_EQ(manager.ReleaseDeviceJob("D00"), 1);
  CFileQueueItem* item = Next(manager);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->GetDevIDNO(), "D00") << "the table is walked in IDNO order";
  EXPECT_EQ(manager.ReleaseDeviceJob("nobody"), -1);
}

TEST_F(DownloadManagerPicking, AnIdleDeviceLeavesTheTableOnlyAfterItsPeriod) {
  MakeDevices(1, 1);
  ScopedSettings settings("");
  CDownloadManager manager(settings.get());
  DownloadManagerPeriods periods;
  periods.idleDeviceMs = 300;
  manager.SetPeriods(periods);
  manager.LoadSettings();
  manager.RefreshWaitingDevices(list_);
  std::map<std::string, int> running;
  ASSERT_EQ(Dispatch(manager, running), 1);
  EXPECT_EQ(manager.ReleaseDeviceJob("D00"), 0);
  // Read after the release, so once 300 ms have passed here they have also passed since the job
  // ended.
  const int64_t released = xGetTickCount64();
  EXPECT_EQ(Next(manager), nullptr);
  // On a slow machine the period may already be over at this point, so the device is only expected
  // when the clock says it must still be there.
  if (xGetTickCount64() - released < 300) EXPECT_EQ(manager.GetDeviceCount(), 1u);
  while (!xIsTickElapsed(released, int64_t{300}))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The table is checked after another pick, which finds no file and lets the expired device go.
  EXPECT_EQ(Next(manager), nullptr);
  EXPECT_EQ(manager.GetDeviceCount(), 0u);
  manager.RefreshWaitingDevices(list_);
  EXPECT_EQ(manager.GetWaitingCount(), 1u) << "it may wait again for new files";
}

TEST_F(DownloadManagerPicking, DevicesInTheTableAreNotWaiting) {
  MakeDevices(3, 2);
  ScopedSettings settings("");
  CDownloadManager manager(settings.get());
  manager.LoadSettings();
  // D01 enters the table through its job alone, without a pick, although its two files are still
  // queued.
  manager.AddDeviceJob("D01");
  std::vector<std::shared_ptr<CDeviceFileQueue>> withDead = list_;
  withDead.push_back(std::make_shared<CDeviceFileQueue>(""));
  manager.RefreshWaitingDevices(withDead);
  EXPECT_EQ(manager.GetWaitingCount(), 2u) << "D00 and D02; no device without an IDNO";
}

}  // namespace
