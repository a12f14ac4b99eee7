// label: db
// fixtures: mariadb
// link: testdb
#include "service/NewFlow/CDeviceFileQueue.h"

#include <gtest/gtest.h>

#include <set>

#include "foundation/xCrc.h"
#include "service/NewFlow/CWifiStationRegistry.h"
#include "service/NewFlow/tests/support/QueueRecords.h"
#include "service/dbaccess/tests/support/DbStatementTest.h"

namespace {

constexpr int kDay = 20240520;

// The CRC in the signed form that the nCRC column is compared with: 0xFFFFFFFF becomes -1. Every
// byte of the record counts, so a changed task ID alone gives another value.
int32_t Crc(const QueueFileInfo& r) { return static_cast<int32_t>(xCrc32(&r, sizeof(r))); }

class DeviceFileQueue : public DbStatementTest {
 protected:
  // Only the key columns and the state are stored, as a restore needs no more. The device ID goes
  // into the text unescaped and must not contain a quote.
  void StoreRow(const std::string& dev, int day, int32_t crc, int status) {
    ASSERT_TRUE(db_.Exec("insert into down_file_queue(nDatetime, DevIDNO, nCRC, nStatus) values(" +
                         std::to_string(day) + ", '" + dev + "', " + std::to_string(crc) + ", " +
                         std::to_string(status) + ")"));
  }
  // Flushes through a real asynchronous writer and waits for it to run everything.
  void FlushAll(CDeviceFileQueue& queue) {
    TW_HLOG log = TABLEWELL_OpenLogEx(db_.pool(), 0, 1);
    ASSERT_NE(log, nullptr);
    queue.Flush(log, nullptr);
    // Closing waits for the queued statements; a test that read the table before this could miss
    // rows.
    TABLEWELL_CloseLog(log);
  }
  long long QueueStatus(const QueueFileInfo& r) {
    // The row is looked up by CRC alone, without device or day, so the record's CRC has to be
    // unique in the table.
    return db_.Number("select nStatus from down_file_queue where nCRC=" + std::to_string(Crc(r)));
  }
};

TEST_F(DeviceFileQueue, FirstUseOfADayRestoresItsRows) {
  QueueFileInfo picked = MakeRecord("/a.264"), done = MakeRecord("/b.264"),
                dropped = MakeRecord("/c.264"), fresh = MakeRecord("/d.264");
  StoreRow("10001", kDay, Crc(picked), 5);
  StoreRow("10001", kDay, Crc(done), 1);
  StoreRow("10001", kDay, Crc(dropped), 6);
  // If a restore ignored the device or the day, one of these two rows would mark /d.264 as
  // finished and the second pick below would find nothing.
  StoreRow("10002", kDay, Crc(fresh), 1);       // another device
  StoreRow("10001", kDay + 1, Crc(fresh), 1);  // another day

  CDeviceFileQueue queue("10001");
  // This first use of the day loads its three rows although it changes none of them, which is why
  // the day count is 1 right after it.
  EXPECT_EQ(queue.SetItemStatus(kDay, 3, 12, 7), 0) << "restored items have no record to match";
  EXPECT_EQ(queue.GetDayCount(), 1u);
  EXPECT_EQ(queue.FindItem(kDay, 0, 0), nullptr);
  EXPECT_EQ(queue.GetNextItem(nullptr), nullptr) << "never picked before the file is found again";

  // The CRCs tie three of the records to restored items, and only /d.264 becomes a new one. It
  // leads the list here but is still picked after the restored file.
  queue.AddFiles(kDay, {fresh, done, picked, dropped}, nullptr);
  CFileQueueItem* first = queue.GetNextItem(nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetCRC(), static_cast<uint32_t>(Crc(picked))) << "restored rows come first";
  EXPECT_EQ(first->GetStatus(), kQueueDownloading) << "stored 5 came back as 2, then was picked";
  EXPECT_EQ(first->GetFailCount(), 0) << "counts are not stored";
  // An attached job makes the next pick pass this item by; without one, the same item would be
  // returned again.
  first->SetJobAttached(1);
  CFileQueueItem* second = queue.GetNextItem(nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->GetQueueFileInfo()->FilePath, "/d.264");
  second->SetJobAttached(1);
  EXPECT_EQ(queue.GetNextItem(nullptr), nullptr) << "finished and given-up files stay so";
}

TEST_F(DeviceFileQueue, ChangedRowsSurviveARestart) {
  GetWifiStationRegistry().SetServerID("D1", 3);
  // The quote and the backslashes test two things at once: the escaping in the statements, and the
  // change to forward slashes that only the stored path gets.
  QueueFileInfo a = MakeRecord("\\mnt\\it's a.264", 1, 9), b = MakeRecord("/mnt/b.264", 1, 9),
                c = MakeRecord("/mnt/c.264", 3, 12);
  const std::string dev = "10'01";
  {
    // The queue lives in this inner scope only, so the queues made further down can learn the
    // states from nothing but the table.
    CDeviceFileQueue queue(dev);
    queue.AddFiles(kDay, {a, b, c}, nullptr);
    // No job is attached and the state stays at 5, as if the program had stopped in the middle of
    // the download.
    CFileQueueItem* item = queue.GetNextItem(nullptr);  // a: 5
    ASSERT_NE(item, nullptr);
    item = queue.FindItem(kDay, 3, 12);
    ASSERT_NE(item, nullptr);
    item->SetDownSvrPath("D:\\gStorage\\c.264");
    item->MarkFinished(0);
    item->SetDownFileChanged(1);
    // Two flushes are needed to settle a finished file: the first writes the down_file row and
    // leaves the queue row marked as changed, the second clears that mark.
    FlushAll(queue);
    EXPECT_TRUE(item->IsQueueChanged()) << "the next flush writes the queue row once more";
    EXPECT_FALSE(item->IsDownFileChanged());
    FlushAll(queue);
    EXPECT_FALSE(item->IsQueueChanged());
  }
  // The count stays at 3 although the row of c was written twice, so a repeated write replaces the
  // row and adds none.
  EXPECT_EQ(Count("down_file_queue where DevIDNO='10''01' and nDatetime=20240520"), 3);
  EXPECT_EQ(QueueStatus(a), 5);
  EXPECT_EQ(QueueStatus(b), 3);
  EXPECT_EQ(QueueStatus(c), 1);
  EXPECT_EQ(db_.Scalar("select RecFile from down_file_queue where nCRC=" + std::to_string(Crc(a))),
            "/mnt/it's a.264");
  EXPECT_EQ(db_.Scalar("select concat_ws('|', DevIDNO, RecFile, Status, DownSvrID, DownSvrPath, "
                       "TaskType, nTaskID, FileBegTime) from down_file"),
            "10'01|/mnt/c.264|1|3|D:/gStorage/c.264|3|12|2024-05-20 01:00:00");

  // A new queue stands for the restarted program. The records arrive in reverse order, which does
  // not matter because they meet their rows by CRC.
  CDeviceFileQueue again(dev);
  again.AddFiles(kDay, {c, b, a}, nullptr);
  // The stored rows come back in the order the table gives them.
  std::set<std::string> picked;
  for (int i = 0; i < 2; ++i) {
    CFileQueueItem* item = again.GetNextItem(nullptr);
    ASSERT_NE(item, nullptr);
    picked.insert(item->GetQueueFileInfo()->FilePath);
    item->SetJobAttached(1);
  }
  EXPECT_EQ(picked, (std::set<std::string>{"\\mnt\\it's a.264", "/mnt/b.264"}))
      << "the interrupted and the waiting file";
  EXPECT_EQ(again.GetNextItem(nullptr), nullptr) << "the finished file is not fetched again";

  // A restored item whose state changed on restoring writes only its state.
  CDeviceFileQueue third(dev);
  // Loading the day without adding files leaves the items without records. The queue before this
  // one was never flushed, so the table still says 5 for a, and the 2 read below comes from this
  // flush.
  third.GetOrCreateDay(kDay, nullptr);
  FlushAll(third);
  EXPECT_EQ(QueueStatus(a), 2);
  EXPECT_EQ(db_.Scalar("select RecFile from down_file_queue where nCRC=" + std::to_string(Crc(a))),
            "/mnt/it's a.264");
}

// A writer that refuses a statement (its queue is full) must not cost the row.
TEST_F(DeviceFileQueue, ARowTheWriterRefusedIsWrittenAtTheNextFlush) {
  CDeviceFileQueue queue("10001");
  std::vector<QueueFileInfo> records;
  for (int i = 0; i < 5; ++i) records.push_back(MakeRecord("/mnt/" + std::to_string(i) + ".264"));
  queue.AddFiles(kDay, records, nullptr);

  TW_HLOG busy = TABLEWELL_OpenLogEx(db_.pool(), 1, 1);  // room for one statement
  // The sleeping statement keeps the writer occupied, so the flush that follows soon finds its
  // queue full.
  ASSERT_EQ(TABLEWELL_WriteLog(busy, "do sleep(1)", 0), TW_OK);
  queue.Flush(busy, nullptr);
  TABLEWELL_CloseLog(busy);
  // Whether one row gets through depends on when the writer takes up the sleep, so both 0 and 1
  // are accepted.
  EXPECT_LE(Count("down_file_queue"), 1);
  queue.Flush(nullptr, nullptr);  // no writer at all: nothing is taken, nothing is lost
  // The refused items are still marked as changed, and this flush brings the table to all five
  // rows.
  FlushAll(queue);
  EXPECT_EQ(Count("down_file_queue"), 5);
}

TEST_F(DeviceFileQueue, PicksOldestDayFirstAndHonoursMaxFailed) {
  ScopedMaxFailed settings(5);  // the least MaxFailed the settings allow
  CDeviceFileQueue queue("10001");
  QueueFileInfo late = MakeRecord("/late.264", 1, 9, 1000, 21);
  QueueFileInfo early = MakeRecord("/early.264", 1, 9, 1000, 20);
  // The later day goes in first, so the order of adding cannot explain why the earlier file is
  // picked.
  queue.AddFiles(20240521, {late}, nullptr);
  queue.AddFiles(20240520, {early}, nullptr);
  CFileQueueItem* e = queue.GetNextItem(nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->GetQueueFileInfo()->FilePath, "/early.264");
  EXPECT_EQ(queue.GetNextItem(nullptr), e) << "state 5 without a job is taken again";

  // Five failures reach the limit of 5. The next pick gives this item up and, in the same call,
  // moves on to the following day.
  for (int i = 0; i < 5; ++i) e->IncFailCount();
  CFileQueueItem* l = queue.GetNextItem(nullptr);
  EXPECT_EQ(e->GetStatus(), kQueueGivenUp) << "state 5 at MaxFailed is given up";
  ASSERT_NE(l, nullptr);
  EXPECT_STREQ(l->GetQueueFileInfo()->FilePath, "/late.264");

  l->SetStatus(kQueueFailed);
  for (int i = 0; i < 4; ++i) l->IncFailCount();
  EXPECT_EQ(queue.GetNextItem(nullptr), l) << "below MaxFailed a failed file is retried";
  // The retry changed the state when it picked the file, so it has to be set to failed again
  // before the fifth failure is counted.
  l->SetStatus(kQueueFailed);
  l->IncFailCount();
  EXPECT_EQ(queue.GetNextItem(nullptr), nullptr);
  EXPECT_EQ(l->GetStatus(), kQueueFailed) << "a failed file at MaxFailed is skipped, not changed";
}

TEST_F(DeviceFileQueue, RecordsBecomeItemsByTheirWholeBytes) {
  CDeviceFileQueue queue("10001");
  // plan and task differ in the task ID alone, 9 against 10, and have the same path. Items keyed
  // by path would merge them.
  QueueFileInfo plan = MakeRecord("/a.264", 1, 9), task = MakeRecord("/a.264", 1, 10),
                live = MakeRecord("/live.264", 1, 9);
  live.Recording = 1;
  // Four records give two items: the second plan is a duplicate and live is skipped while its
  // Recording flag is set.
  queue.AddFiles(kDay, {plan, task, plan, live}, nullptr);
  CDayFileQueue* day = queue.GetOrCreateDay(kDay, nullptr);
  EXPECT_EQ(day->GetCount(), 2u) << "one item per distinct record; files still recording wait";
  EXPECT_NE(queue.FindItem(kDay, 1, 10), queue.FindItem(kDay, 1, 9));
  EXPECT_EQ(queue.SetItemStatus(kDay, 1, 10, kQueueCancelled), 1);
  EXPECT_EQ(queue.FindItem(kDay, 1, 10)->GetStatus(), kQueueCancelled);
  EXPECT_EQ(queue.SetItemStatus(kDay, 1, 0, kQueueCancelled), 0) << "task ID 0 matches nothing";

  CFileQueueItem* item = queue.FindItem(kDay, 1, 9);
  for (int i = 0; i < 3; ++i) item->IncFailCount();
  queue.ResetFailures(kDay, {plan}, nullptr);
  EXPECT_EQ(item->GetFailCount(), 0);
}

TEST_F(DeviceFileQueue, SnapshotsListRunningFilesAndSettleOrphans) {
  ScopedMaxFailed settings(5);
  CDeviceFileQueue queue("10001");
  queue.SetVehiName("Bus 7");
  queue.SetDevIP("10.0.0.7");
  queue.AddFiles(kDay, {MakeRecord("/run.264"), MakeRecord("/orphan.264")}, nullptr);
  queue.AddFiles(kDay + 1, {MakeRecord("/next.264", 1, 9, 1000, 21)}, nullptr);
  CFileQueueItem* run = queue.GetNextItem(nullptr);
  run->SetJobAttached(1);
  run->AddDownData(0, 500);
  // This pick is left without a job on purpose, so that the snapshot below has an orphan to
  // settle.
  CFileQueueItem* orphan = queue.GetNextItem(nullptr);
  ASSERT_NE(orphan, nullptr);

  std::vector<DownRecInfo> recs;
  // The call does more than read: it lists the one item with a job and turns the orphan from state
  // 5 to failed. The waiting file of the next day is not listed.
  EXPECT_EQ(queue.GetDownRecInfos(recs), 1);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_STREQ(recs[0].szDevFile, "/run.264");
  EXPECT_STREQ(recs[0].szDevIP, "10.0.0.7");
  EXPECT_STREQ(recs[0].szVehiName, "Bus 7");
  EXPECT_EQ(recs[0].dwDownLen, 500u);
  EXPECT_EQ(orphan->GetStatus(), kQueueFailed) << "a state-5 item without a job is failed";

  std::vector<DownProgressInfo> infos;
  EXPECT_EQ(queue.GetProgressInfos(infos), 1);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_STREQ(infos[0].szFileName, "/run.264");

  run->SetJobAttached(0);
  run->SetStatus(kQueueFinished);
  // The list is cleared so that an entry found afterwards could only come from the second call.
  infos.clear();
  EXPECT_EQ(queue.GetProgressInfos(infos), 0);
  EXPECT_TRUE(infos.empty());
}

// A record that differs from `base` in the begin and end seconds and has the same CRC: the
// CRC is affine in the bits, so some sum of the 64 bits' effects cancels out.
QueueFileInfo CrcTwin(const QueueFileInfo& base) {
  // The change in the CRC when one bit of the eight bytes from offset 256 is flipped. Taking the
  // XOR with the CRC of an all-zero record removes the constant part; bit 35, for example, is bit
  // 3 of byte 260.
  auto effect = [](int bit) {
    QueueFileInfo zero{}, one{};
    reinterpret_cast<uint8_t*>(&one)[256 + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    return xCrc32(&one, sizeof(one)) ^ xCrc32(&zero, sizeof(zero));
  };
  // Elimination over single bits: pivots[b] holds an effect whose highest bit is b, and combos[b]
  // the set of flipped bits that produces it. With effects 110, 101 and 011, the second is stored
  // as 011 with combination 11, and the third then reduces to 0 with combination 111.
  uint32_t pivots[32] = {};
  uint64_t combos[32] = {};
  for (int i = 0; i < 64; ++i) {
    uint32_t v = effect(i);
    uint64_t c = uint64_t{1} << i;
    for (int b = 31; b >= 0 && v != 0; --b) {
      if (!(v >> b & 1)) continue;
      if (pivots[b] == 0) {
        pivots[b] = v;
        combos[b] = c;
        // Clearing both ends the inner loop and marks this effect as stored; a c left standing
        // would be taken for a cancelling set below.
        v = 0;
        c = 0;
      } else {
        v ^= pivots[b];
        c ^= combos[b];
      }
    }
    // A set found here is never empty, because it contains bit i itself and the stored
    // combinations hold earlier bits only. The twin therefore always differs from base.
    if (c != 0) {  // v reduced to 0: these bits cancel
      QueueFileInfo twin = base;
      for (int bit = 0; bit < 64; ++bit)
        if (c >> bit & 1)
          reinterpret_cast<uint8_t*>(&twin)[256 + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      return twin;
    }
  }
  // 64 effects of 32 bits each cannot all be independent, so a set turns up by the 33rd bit at the
  // latest. Were base returned after all, the memcmp check in the test would fail.
  return base;
}

TEST_F(DeviceFileQueue, AnotherFileWithATakenKeyIsLoggedNotDroppedUnseen) {
  const QueueFileInfo first = MakeRecord("/same.264");
  const QueueFileInfo twin = CrcTwin(first);
  ASSERT_NE(memcmp(&first, &twin, sizeof(first)), 0);
  ASSERT_EQ(Crc(first), Crc(twin));
  CDeviceFileQueue queue("10001");
  // The clash is reported on standard output, so capturing has to start before the files are
  // added.
  testing::internal::CaptureStdout();
  // The twin meets a taken CRC with different bytes and is reported; the repeated first record has
  // equal bytes and passes silently. The message names one path twice because the two differ only
  // in their seconds.
  queue.AddFiles(kDay, {first, twin, first}, nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(queue.GetOrCreateDay(kDay, nullptr)->GetCount(), 1u);
  EXPECT_NE(out.find("CDayFileQueue::AddFiles [10001] CRC " + std::to_string(static_cast<uint32_t>(Crc(twin))) +
                     " of /same.264 is taken by /same.264"),
            std::string::npos)
      << out;
  // The second search starts one character after the first hit, so it finds a further report if
  // there is one.
  EXPECT_EQ(out.find("is taken", out.find("is taken") + 1), std::string::npos) << "the same file again is no clash";
}

}  // namespace
