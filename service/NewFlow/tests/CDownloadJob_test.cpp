// label: e2e
// link: testbed_simrec testbed_loginsim
#include "service/NewFlow/CDownloadJob.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "foundation/CMappingWriter.h"
#include "platform/recwire/RecWire.h"
#include "service/NewFlow/CDownloadJobStartup.h"
#include "service/NewFlow/CFileQueueItem.h"
#include "service/NewFlow/PullkitRecDown.h"
#include "service/NewFlow/tests/support/RecorderNetwork.h"
#include "platform/muxcore/tests/support/ToolProcess.h"

namespace {

constexpr char kDevice[] = "10001";
constexpr char kPath[] = "/mnt/sd1/record/ch1_20240520_010000.264";
constexpr int kWaitMs = 60000;

// The times agree with FileLine: 3600 s is 01:00:00 and 3725 s is 01:02:05. The year is held as
// two digits, 24 for 2024. A different taskId gives a second record for the same recording, which
// the test with two jobs needs.
QueueFileInfo Record(uint32_t length, const char* path = kPath, int taskId = 9) {
  QueueFileInfo r;
  r.Zero();
  r.SetFilePath(path);
  r.SetDevIDNO(kDevice);
  r.Year = 24;
  r.Month = 5;
  r.Day = 20;
  r.BeginSecond = 3600;
  r.EndSecond = 3725;
  r.Channel = 1;
  r.FileLength = length;
  r.FileType = 1;
  r.FileAttr = 2;
  r.TaskType = 3;
  r.TaskID = taskId;
  return r;
}

// The size is 64-bit because one test serves a recording of more than 4 GiB, which the queue
// record's own length field could not describe.
std::string FileLine(const char* device, uint64_t size) {
  return "file " + std::string(device) + " path=" + kPath + " date=2024-05-20 begin=01:00:00 end=01:02:05 size=" +
         std::to_string(size) + "\n";
}

// kPath on the test's recorder, and recorders that fail: offline, busy, and one whose
// link breaks before the first byte.
std::string Config(uint64_t size, const std::string& deviceOptions = "") {
  // The options apply to kDevice alone, so a test can slow or cut its link while the failing
  // recorders stay as they are. Device 10009 is deliberately absent from this list: the error test
  // uses it as the unknown one.
  return "device " + std::string(kDevice) + " " + deviceOptions + "\n" + FileLine(kDevice, size) +
         "device 10002 offline\ndevice 10003 busy\ndevice 10005 drop-after=0\n" + FileLine("10005", size);
}

class DownloadJobTest : public ::testing::Test {
 protected:
  std::unique_ptr<CFileQueueItem> NewItem(const QueueFileInfo& record, const char* device = kDevice) {
    auto item = std::make_unique<CFileQueueItem>(record.GetDayKey(), device, "Bus 7");
    QueueFileInfo r = record;
    // Record fills in kDevice, so the id is replaced here to make the record agree with the item
    // when a test asks for another recorder.
    r.SetDevIDNO(device);
    item->SetQueueFileInfo(r);
    item->SetStatus(kQueueDownloading);
    return item;
  }

  // Runs one attempt to its end as the manager would: start, wait for the end, stop, close.
  // The job stays for the caller to look at.
  std::unique_ptr<CDownloadJob> RunAttempt(CFileQueueItem* item, int* started) {
    CDownloadJobStartup startup(item, &owner);
    *started = startup.Startup();
    // The job is taken out of the startup object, which dies at the end of this function. That
    // happens after a refused start too, so callers can still ask the job whether it failed or
    // found its destination busy.
    std::unique_ptr<CDownloadJob> job(startup.TakeJob());
    if (*started == 1) {
      EXPECT_TRUE(RecorderNetwork::WaitFor([&] { return job->IsEnded(); }, kWaitMs));
    }
    // Both calls run whatever Startup returned. The download is the side that fills the mailbox,
    // so it is stopped before the writer at the other end is closed.
    job->StopRecDown();
    job->CloseRecWriter();
    return job;
  }

  // The start-up steps one by one, so the resume offset shows; then the attempt to its end.
  void AttemptFromOffset(CFileQueueItem* item, int64_t expectedOffset) {
    // GetJob leaves the job with the startup object, unlike TakeJob in RunAttempt, so the job is
    // gone when this function returns. Callers therefore look only at the item and the files
    // afterwards.
    CDownloadJobStartup startup(item, &owner);
    CDownloadJob* job = startup.GetJob();
    // The order matters: the path has to be known before its folder can be made, the folder has to
    // exist before the writer opens the file, and only the opened writer yields the offset that
    // the download is started with.
    ASSERT_EQ(1, job->AllocDownFilePath());
    ASSERT_EQ(1, job->CreateDownPath());
    int64_t offset = -1;
    ASSERT_EQ(CDownloadJob::kOpenReady, job->OpenRecWriter(&offset));
    EXPECT_EQ(expectedOffset, offset);
    EXPECT_EQ(expectedOffset, item->GetDownLength());
    EXPECT_EQ(expectedOffset, RecorderNetwork::Progress(ProgressFile(), Key())) << "the writer starts where the download does";
    ASSERT_EQ(1, job->StartRecDown(offset));
    ASSERT_TRUE(RecorderNetwork::WaitFor([&] { return job->IsEnded(); }, kWaitMs));
    job->StopRecDown();
    job->CloseRecWriter();
  }

  std::string Destination(const CDownloadJob& job) { return xWideToUtf8(const_cast<CDownloadJob&>(job).GetDownFilePath()); }

  // Where the job puts the file of kPath (the day folder of the storage layout).
  std::string ExpectedDestination() const {
    return net.StorageRoot() + "/gStorage/RECORD_FILE/Bus 7(10001)/2024-05-20/ch1_20240520_010000.264";
  }
  std::wstring ProgressFile() const {
    return xUtf8ToWide(net.StorageRoot() + "/gStorage/RECORD_FILE/Bus 7(10001)/2024-05-20/FileList_10001_20240520.ini");
  }
  static std::wstring Key() { return L"ch1_20240520_010000.264"; }

  // Tests that plant a file or a progress key need the folder before any job has run to create it.
  void PrepareFolder() { std::filesystem::create_directories(std::filesystem::path(ExpectedDestination()).parent_path()); }

  RecorderNetwork net;
  TestJobOwner owner;
};

TEST_F(DownloadJobTest, WholeRecordingArrivesByteIdenticalThroughTheMediaDirectory) {
  // 6 MiB + 4321 is 6295777 bytes. The uneven tail means the last block is a partial one, which
  // has to reach the disk as well.
  const uint32_t length = 6 * 1024 * 1024 + 4321;  // more than the writer's buffer
  ASSERT_TRUE(net.Start(Config(length)));
  auto item = NewItem(Record(length));
  int started = 0;
  auto job = RunAttempt(item.get(), &started);
  ASSERT_EQ(1, started);
  EXPECT_EQ(ExpectedDestination(), Destination(*job));
  EXPECT_FALSE(job->IsFailed());
  EXPECT_EQ(kQueueFinished, item->GetStatus());
  EXPECT_EQ(0, item->GetFailCount());
  // The expected hash is computed from the path and the byte range alone, so a lost, repeated or
  // misplaced block changes the result even where the size is right.
  EXPECT_EQ(RecorderNetwork::PatternSha256(kPath, 0, length), RecorderNetwork::FileSha256(ExpectedDestination()));
  EXPECT_EQ(length, RecorderNetwork::Progress(ProgressFile(), Key()));
  EXPECT_TRUE(item->IsDownFileChanged());
  EXPECT_GT(owner.flushRequests.load(), 0);
  EXPECT_FALSE(job->HasFrameRingStorage()) << "the unused ring holds no storage";
  EXPECT_EQ(ExpectedDestination(), item->GetDownSvrPath());
}

// The resume rules, from what the progress file and the disk hold before the attempt.
TEST_F(DownloadJobTest, ResumeFromProgressAndDisk) {
  // This is 3145805 bytes, larger than each planted file below, so every case still has something
  // to download.
  const uint32_t length = 3 * 1024 * 1024 + 77;
  ASSERT_TRUE(net.Start(Config(length)));
  // When the progress lies within the length, the start is the smaller of progress and bytes on
  // disk: 2000000 against 1500000 gives 1500000. A progress of 3145806, one past the length, is
  // not cut back but distrusted altogether, so the start is 0 although 2000000 bytes are there.
  // Without a key the start is 0 too, whatever the old file holds.
  const struct {
    const char* name;
    int64_t progress;  // -1: no key
    int64_t onDisk;    // -1: no file; bytes of correct content, then junk up to junkTo
    int64_t junkTo;
    int64_t offset;    // where the download must start
  } cases[] = {
      {"partly present resumes at its progress", 1000000, 1000000, 0, 1000000},
      {"progress past the length: file deleted, from 0", length + 1, 2000, 2000000, 0},
      {"progress without a file: from 0", 5000, -1, 0, 0},
      {"progress ahead of the disk: from what is on disk", 2000000, 1500000, 0, 1500000},
      {"progress equal to the length but a short file: not finished", length, 1200000, 0, 1200000},
      {"no progress: from 0 over an old file", -1, 0, 2500000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case must begin without the file and the progress key that the case before it left in
    // the same folder.
    std::filesystem::remove_all(net.StorageRoot() + "/gStorage");
    PrepareFolder();
    if (c.onDisk >= 0) {
      RecorderNetwork::WritePattern(ExpectedDestination(), kPath, 0, static_cast<uint64_t>(c.onDisk));
      // The junk differs from the real content, so the hash at the end proves that the download
      // wrote over it. In the last case all 2500000 bytes are junk. A junkTo of 0 adds none.
      if (c.junkTo > c.onDisk) {
        std::ofstream junk(ExpectedDestination(), std::ios::binary | std::ios::app);
        junk << std::string(static_cast<size_t>(c.junkTo - c.onDisk), 'x');
      }
    }
    // With -1 the key is left out entirely, which is a different starting point from a key holding
    // 0.
    if (c.progress >= 0) RecorderNetwork::SetProgress(ProgressFile(), Key(), c.progress);
    auto item = NewItem(Record(length));
    AttemptFromOffset(item.get(), c.offset);
    EXPECT_EQ(kQueueFinished, item->GetStatus());
    EXPECT_EQ(RecorderNetwork::PatternSha256(kPath, 0, length), RecorderNetwork::FileSha256(ExpectedDestination()));
  }
}

TEST_F(DownloadJobTest, FinishedFileIsRecognisedWithoutADownload) {
  const uint32_t length = 300000;
  ASSERT_TRUE(net.Start(Config(length)));
  PrepareFolder();
  RecorderNetwork::WritePattern(ExpectedDestination(), kPath, 0, length);
  // Progress and file size both equal the length here. Progress alone is not enough: the resume
  // case with a full progress value but 1200000 bytes on disk still downloads the rest.
  RecorderNetwork::SetProgress(ProgressFile(), Key(), length);
  auto item = NewItem(Record(length));
  int started = -1;
  auto job = RunAttempt(item.get(), &started);
  // A start result of 0 only says that no download is running. The item's status tells the reasons
  // apart: finished here, given up or failed in other tests.
  EXPECT_EQ(0, started);
  EXPECT_EQ(1, owner.existing);
  EXPECT_EQ(kQueueFinished, item->GetStatus());
  EXPECT_EQ(length, item->GetDownLength());
  EXPECT_TRUE(job->GetMailboxKey().empty()) << "no mailbox, no writer, no download";
  EXPECT_TRUE(item->IsDownFileChanged()) << "no down_file row known for it";
}

// Failures that the recorder network reports reach the item; a busy recorder is not counted.
TEST_F(DownloadJobTest, ErrorCodesReachTheItem) {
  const uint32_t length = 200000;
  ASSERT_TRUE(net.Start(Config(length)));
  // The last row uses a healthy recorder and a path it does not have, so the error concerns the
  // file and not the device. The busy recorder is the one row whose fail count stays 0, although
  // its item ends as failed like the others.
  const struct {
    const char* device;
    const char* path;
    int code;
    int counted;
  } cases[] = {
      {"10009", kPath, GPS_ERR_DEV_NO_EXIST, 1},
      {"10005", kPath, GPS_ERR_DEV_NO_RESP, 1},
      {"10002", kPath, GPS_ERR_DEV_DIS_ONLINE, 1},
      {"10003", kPath, GPS_ERR_DEV_SESSION_LIMIT, 0},
      {kDevice, "/mnt/sd1/record/missing.264", GPS_ERR_FILE_NO_EXIST, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    std::filesystem::remove_all(net.StorageRoot() + "/gStorage");
    auto item = NewItem(Record(length, c.path), c.device);
    int started = 0;
    auto job = RunAttempt(item.get(), &started);
    // Even an unknown or offline recorder gets past the start; its error arrives later and ends
    // the running job. That is why the code is read from the item after the attempt.
    ASSERT_EQ(1, started);
    EXPECT_TRUE(job->IsFailed());
    EXPECT_EQ(c.code, item->GetError());
    EXPECT_EQ(c.counted, item->GetFailCount());
    EXPECT_EQ(kQueueFailed, item->GetStatus());
  }
  // A directory that knows no gateway: the connection fails.
  ASSERT_TRUE(net.Start(Config(length), false));
  std::filesystem::remove_all(net.StorageRoot() + "/gStorage");
  auto item = NewItem(Record(length));
  int started = 0;
  auto job = RunAttempt(item.get(), &started);
  EXPECT_EQ(GPS_ERR_DEV_CNT_FAILED, item->GetError());
  EXPECT_EQ(1, item->GetFailCount());
}

TEST_F(DownloadJobTest, StartsThatCannotWorkFailAndCount) {
  const uint32_t length = 200000;
  ASSERT_TRUE(net.Start(Config(length)));
  {
    // No writer program: the attempt fails at once and counts.
    owner.program = net.Dir() + "/no-such-writer";
    auto item = NewItem(Record(length));
    int started = 0;
    auto job = RunAttempt(item.get(), &started);
    EXPECT_TRUE(job->IsFailed());
    EXPECT_EQ(1, item->GetFailCount());
    EXPECT_EQ(kQueueFailed, item->GetStatus());
    owner.program = RecorderNetwork::WriterProgram();
  }
  {
    // No length, or no file name in the device path: given up at once.
    auto item = NewItem(Record(0));
    // Preset to 1 so that the 0 checked below can only have come from Startup.
    int started = 1;
    RunAttempt(item.get(), &started);
    EXPECT_EQ(0, started);
    // Given up, not failed: the record itself lacks a length, so another attempt with it would
    // meet the same obstacle.
    EXPECT_EQ(kQueueGivenUp, item->GetStatus());
    // The path has no separator, the same form for which MakeDownFilePath returns 0 in the folder
    // test.
    auto bad = NewItem(Record(length, "ch1.264"));
    RunAttempt(bad.get(), &started);
    EXPECT_EQ(0, started);
    EXPECT_EQ(kQueueGivenUp, bad->GetStatus());
  }
}

TEST_F(DownloadJobTest, DroppedConnectionMidFileIsResumedByTheNextAttempt) {
  const uint32_t length = 4 * 1024 * 1024 + 999;
  ASSERT_TRUE(net.Start(Config(length, "drop-after=1500000")));
  auto item = NewItem(Record(length));
  int started = 0;
  auto first = RunAttempt(item.get(), &started);
  ASSERT_EQ(1, started);
  EXPECT_TRUE(first->IsFailed());
  EXPECT_EQ(GPS_ERR_DEV_NO_RESP, item->GetError());
  EXPECT_EQ(1, item->GetFailCount());
  // How much was recorded before the link broke depends on timing, so the value is read back and
  // not assumed. It is bounded by the 1500000 bytes sent and by the file size, since a progress
  // beyond the disk would make the next attempt skip bytes that were never written.
  const int64_t kept = RecorderNetwork::Progress(ProgressFile(), Key());
  EXPECT_LE(kept, 1500000);
  EXPECT_LE(kept, RecorderNetwork::FileSize(ExpectedDestination())) << "progress never ahead of the disk";
  first.reset();

  // The network is started again without the drop option, so the remaining bytes can arrive. The
  // partial file and its progress are still in the storage folder.
  ASSERT_TRUE(net.Start(Config(length)));
  // The same item is used again, and the failed attempt left it in another status. Its fail count
  // is not reset here.
  item->SetStatus(kQueueDownloading);
  AttemptFromOffset(item.get(), kept);
  EXPECT_EQ(kQueueFinished, item->GetStatus());
  EXPECT_EQ(RecorderNetwork::PatternSha256(kPath, 0, length), RecorderNetwork::FileSha256(ExpectedDestination()));
}

TEST_F(DownloadJobTest, WriterKilledMidFileAndTheNextAttemptMakesTheSameFile) {
  const uint32_t length = 6 * 1024 * 1024;
  // The rate option keeps the transfer going long enough for the writer to be found and killed
  // before the last byte; the check that the kept progress is below the length depends on it.
  ASSERT_TRUE(net.Start(Config(length, "rate=2000000")));
  auto item = NewItem(Record(length));
  // RunAttempt would wait for the end of the attempt, so the start is done by hand to leave room
  // for the kill.
  CDownloadJobStartup startup(item.get(), &owner);
  ASSERT_EQ(1, startup.Startup());
  std::unique_ptr<CDownloadJob> job(startup.TakeJob());
  // Once the writer has recorded some bytes it dies without a chance to flush.
  ASSERT_TRUE(RecorderNetwork::WaitFor([&] { return RecorderNetwork::Progress(ProgressFile(), Key()) > 0; }, kWaitMs));
  // The mailbox key picks out the writer of this job. Requiring exactly one match makes sure that
  // the signal hits the process that is meant.
  const std::vector<pid_t> writers = RecorderNetwork::WritersOf(job->GetMailboxKey());
  ASSERT_EQ(1u, writers.size());
  kill(writers[0], SIGKILL);
  // Nobody tells the job that its writer is gone; it has to notice by itself and end within the
  // wait.
  ASSERT_TRUE(RecorderNetwork::WaitFor([&] { return job->IsEnded(); }, kWaitMs));
  job->StopRecDown();
  job->CloseRecWriter();
  EXPECT_TRUE(job->IsFailed());
  EXPECT_EQ(1, item->GetFailCount()) << "a writer that dies counts";
  // More than 0 and less than the length means the kill fell in the middle of the file, so the
  // second attempt really resumes something.
  const int64_t kept = RecorderNetwork::Progress(ProgressFile(), Key());
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, length);
  EXPECT_LE(kept, RecorderNetwork::FileSize(ExpectedDestination()));
  job.reset();

  ASSERT_TRUE(net.Start(Config(length)));
  item->SetStatus(kQueueDownloading);
  int started = 0;
  // This goes through the ordinary Startup, where AttemptFromOffset would take the steps singly.
  // The offset is not checked, only that the joined file is right.
  auto second = RunAttempt(item.get(), &started);
  ASSERT_EQ(1, started);
  EXPECT_EQ(kQueueFinished, item->GetStatus());
  EXPECT_EQ(RecorderNetwork::PatternSha256(kPath, 0, length), RecorderNetwork::FileSha256(ExpectedDestination()));
}

TEST_F(DownloadJobTest, StopDuringABlockedMailboxWriteEndsAtOnce) {
  // The recording has to be larger than what the mailbox takes in while nobody empties it, or the
  // data callback would never block.
  const uint32_t length = 64 * 1024 * 1024;
  ASSERT_TRUE(net.Start(Config(length, "rate=20000000")));
  auto item = NewItem(Record(length));
  CDownloadJobStartup startup(item.get(), &owner);
  ASSERT_EQ(1, startup.Startup());
  std::unique_ptr<CDownloadJob> job(startup.TakeJob());
  std::vector<pid_t> writers;
  // The list is assigned inside the condition, so the process ids used below are the ones from the
  // poll that succeeded.
  ASSERT_TRUE(RecorderNetwork::WaitFor([&] { return !(writers = RecorderNetwork::WritersOf(job->GetMailboxKey())).empty(); }, kWaitMs));
  // A stopped process still exists, so this does not look like the dead writer of the previous
  // test and the job keeps running.
  kill(writers[0], SIGSTOP);  // the mailbox is no longer drained
  // The data callback now waits in the mailbox write: the downloaded count stands still.
  int64_t last = -1;
  // Two equal readings in a row, at least 300 ms apart, count as standing still. The first reading
  // never matches because last begins at -1. A reading that differs is stored and the sleep
  // follows, so the next poll compares against it.
  ASSERT_TRUE(RecorderNetwork::WaitFor(
      [&] {
        const int64_t now = item->GetDownLength();
        const bool still = now == last;
        last = now;
        if (!still) usleep(300000);
        return still;
      },
      kWaitMs));
  // Only StopRecDown is timed. The steady clock is used because a change of the system time cannot
  // distort it.
  const auto begin = std::chrono::steady_clock::now();
  job->StopRecDown();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
  // The writer has to run again before it is closed, since a stopped process can neither empty the
  // mailbox nor exit by itself.
  kill(writers[0], SIGCONT);
  job->CloseRecWriter();
  EXPECT_LT(ms, 5000) << "the stop does not wait out the 60 s mailbox write";
  RecordProperty("StopMs", std::to_string(ms));
  // Closing must also leave no writer process behind for this key.
  EXPECT_TRUE(RecorderNetwork::WritersOf(job->GetMailboxKey()).empty());
}

TEST_F(DownloadJobTest, TwoJobsForOneFileNeverWriteOneDestination) {
  const uint32_t length = 3 * 1024 * 1024;
  ASSERT_TRUE(net.Start(Config(length, "rate=4000000")));
  // The two items differ in the task id, 9 and 10, but lead to the same destination path. The
  // reduced rate keeps the first job writing while the second one tries to start.
  auto plan = NewItem(Record(length, kPath, 9));
  auto task = NewItem(Record(length, kPath, 10));
  CDownloadJobStartup first(plan.get(), &owner);
  ASSERT_EQ(1, first.Startup());
  std::unique_ptr<CDownloadJob> running(first.TakeJob());
  int started = 1;
  auto second = RunAttempt(task.get(), &started);
  EXPECT_EQ(0, started) << "the destination is being written";
  // This flag separates the refusal from a real failure. The status is failed in both cases, but
  // here the fail count stays at 0.
  EXPECT_TRUE(second->IsDestinationBusy());
  EXPECT_EQ(0, task->GetFailCount()) << "not the file's fault";
  EXPECT_EQ(kQueueFailed, task->GetStatus());
  second.reset();

  ASSERT_TRUE(RecorderNetwork::WaitFor([&] { return running->IsEnded(); }, kWaitMs));
  running->StopRecDown();
  running->CloseRecWriter();
  // Copied because the job is destroyed on the next line, while the key is needed at the end of
  // the test for comparison.
  const std::string key = running->GetMailboxKey();
  running.reset();
  EXPECT_EQ(kQueueFinished, plan->GetStatus());
  // Once it is free, the second job finds the whole file there.
  task->SetStatus(kQueueDownloading);
  auto again = RunAttempt(task.get(), &started);
  EXPECT_EQ(0, started);
  EXPECT_EQ(kQueueFinished, task->GetStatus());
  EXPECT_EQ(RecorderNetwork::PatternSha256(kPath, 0, length), RecorderNetwork::FileSha256(ExpectedDestination()));

  // Every job's mailbox is its own, also for the same file.
  std::filesystem::remove_all(net.StorageRoot() + "/gStorage");
  // With the storage removed there is no finished file to recognise, so this attempt has to
  // download. Only then does the job get a mailbox key; the attempt before it found the whole file
  // and needed none.
  task->SetStatus(kQueueDownloading);
  auto third = RunAttempt(task.get(), &started);
  ASSERT_EQ(1, started);
  EXPECT_NE(key, third->GetMailboxKey());
}

// A file of more than 2 GiB (the length field holds up to 4 GiB - 1) resumed near its end:
// offsets and lengths do not wrap anywhere from the progress file to the recorder.
TEST_F(DownloadJobTest, LargeFileResumesAtTheRightOffset) {
  // The sum is 4026544185, which fits the unsigned field but would be -268423111 as a signed
  // 32-bit number.
  const uint32_t length = 0xF0000000u + 12345;
  // The length is widened before the subtraction. The result, 4023398440, leaves only about 3 MiB
  // to be transferred.
  const int64_t at = static_cast<int64_t>(length) - 3 * 1024 * 1024 - 17;
  ASSERT_TRUE(net.Start(Config(length)));
  PrepareFolder();
  {
    // The stream creates an empty file, which truncate then extends; its length is what counts as
    // bytes on disk for the resume rules.
    std::ofstream(ExpectedDestination()) << "";
    ASSERT_EQ(0, truncate(ExpectedDestination().c_str(), at));  // sparse: no 4 GiB written
  }
  RecorderNetwork::SetProgress(ProgressFile(), Key(), at);
  auto item = NewItem(Record(length));
  int started = 0;
  auto job = RunAttempt(item.get(), &started);
  ASSERT_EQ(1, started);
  EXPECT_EQ(kQueueFinished, item->GetStatus());
  EXPECT_EQ(static_cast<int64_t>(length), RecorderNetwork::FileSize(ExpectedDestination()));
  EXPECT_EQ(static_cast<int64_t>(length), RecorderNetwork::Progress(ProgressFile(), Key()));
  // Only the part from the resume offset on is hashed. Everything before it is a hole that reads
  // as zeros and would not match the pattern.
  EXPECT_EQ(RecorderNetwork::PatternSha256(kPath, static_cast<uint64_t>(at), length),
            RecorderNetwork::FileSha256(ExpectedDestination(), static_cast<uint64_t>(at), length));
}

// Past 4 GiB the queue record cannot carry the length, but the pipeline under the job can:
// the recorder's blocks from a 64-bit offset through the mailbox into SpoolScribe.
TEST_F(DownloadJobTest, PipelineResumesPast4GiB) {
  // The length is 5368713441 and the offset below 5366616284. Kept in 32 bits, the length would
  // shrink to 1073746145.
  const uint64_t length = (uint64_t{5} << 30) + 4321;
  const uint64_t at = length - 2 * 1024 * 1024 - 5;
  ASSERT_TRUE(net.Start(Config(length)));
  const std::string output = net.Dir() + "/big.264";
  const std::string progress = net.Dir() + "/FileList_10001_20240520.ini";
  {
    std::ofstream(output) << "";
    ASSERT_EQ(0, truncate(output.c_str(), static_cast<off_t>(at)));
  }
  RecorderNetwork::SetProgress(xUtf8ToWide(progress), L"big.264", static_cast<int64_t>(at));
  const std::string key = "bigfile-" + std::to_string(getpid());
  CMappingWriter mailbox;
  // The mailbox exists before the writer is started, and the same key is handed to both, so they
  // meet on one buffer.
  ASSERT_TRUE(mailbox.Open(key.c_str(), CDownloadJob::kMailboxCapacity, false));
  ToolProcess writer;
  ASSERT_TRUE(writer.Start(RecorderNetwork::WriterProgram(),
                           {key, progress, output, std::to_string(length), "0", std::to_string(getpid())},
                           net.Dir() + "/writer.txt"));
  // Shared between this test and the download's callbacks, hence the atomics. The end value begins
  // at 1, so 0 can only mean that the finished message came; any other closing message stores its
  // parameter.
  struct Feed {
    CMappingWriter* mailbox;
    std::atomic<int64_t> first{-1};
    std::atomic<int> end{1};
  } feed{&mailbox};
  CPullkitRecDown down;
  down.Start(
      kDevice, kPath, static_cast<int64_t>(at), &feed,
      [](int msg, int param, void* context) {
        // Data messages are passed over here because the bytes arrive through the second callback.
        if (msg != PULLKIT_MSG_DATA) static_cast<Feed*>(context)->end = msg == PULLKIT_MSG_FINISHED ? 0 : param;
      },
      [](const char* data, int n, int64_t offset, int, void* context) {
        auto* f = static_cast<Feed*>(context);
        // Only the first block's offset is kept. It shows where the recorder really began, which
        // the finished file alone would not reveal.
        if (f->first < 0) f->first = offset;
        f->mailbox->Write(data, static_cast<uint32_t>(n), 60000);
      });
  // The writer's exit is awaited before the download is closed, so the callbacks can deliver
  // everything. Close then comes while feed and mailbox, which the callbacks use, are still alive.
  EXPECT_EQ(0, writer.Wait(kWaitMs));
  down.Close();
  EXPECT_EQ(0, feed.end.load());
  EXPECT_EQ(static_cast<int64_t>(at), feed.first.load());
  EXPECT_EQ(static_cast<int64_t>(length), RecorderNetwork::FileSize(output));
  EXPECT_EQ(static_cast<int64_t>(length), RecorderNetwork::Progress(xUtf8ToWide(progress), L"big.264"));
  EXPECT_EQ(RecorderNetwork::PatternSha256(kPath, at, length), RecorderNetwork::FileSha256(output, at, length));
}

// The day folder by the file's kind, with a picture or recording extension correcting it.
TEST_F(DownloadJobTest, DestinationFolderFollowsTheExtension) {
  // The extension wins over the attribute: x.jpg with 2 goes to JPEG_FILE and x.avi with 1 to
  // RECORD_FILE. The match is case-sensitive, so x.AVI is not recognised and the attribute 1 sends
  // it to JPEG_FILE. In the last row the name is cut at the backslash, and the slash left in
  // a/b.jpg becomes an underscore.
  const struct {
    const char* devicePath;
    int fileAttr;
    const char* folder;  // under gStorage/, with the name the device gave
  } cases[] = {
      {"/sd/x.jpg", 2, "JPEG_FILE/Bus 7(10001)/2024-05-20/x.jpg"},
      {"\\sd\\x.avi", 1, "RECORD_FILE/Bus 7(10001)/2024-05-20/x.avi"},
      {"/sd/x.AVI", 1, "JPEG_FILE/Bus 7(10001)/2024-05-20/x.AVI"},
      {"/sd/x.264", 2, "RECORD_FILE/Bus 7(10001)/2024-05-20/x.264"},
      {"C:\\DVR\\a/b.jpg", 1, "JPEG_FILE/Bus 7(10001)/2024-05-20/a_b.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.devicePath);
    QueueFileInfo r = Record(1000, c.devicePath);
    r.FileAttr = c.fileAttr;
    auto item = NewItem(r);
    // The job is never started: building the path needs only the item and the owner, so no
    // recorder network runs in this test.
    CDownloadJob job(item.get(), &owner);
    std::wstring path;
    ASSERT_EQ(1, job.MakeDownFilePath('D', c.devicePath, &path));
    EXPECT_EQ(net.StorageRoot() + "/gStorage/" + c.folder, xWideToUtf8(path));
  }
  auto item = NewItem(Record(1000));
  CDownloadJob job(item.get(), &owner);
  std::wstring path;
  EXPECT_EQ(0, job.MakeDownFilePath('D', "x.264", &path)) << "no folder in the device path";
  EXPECT_EQ(0, job.MakeDownFilePath('D', "/sd/..", &path)) << "a name that leaves its folder";
}

}  // namespace
