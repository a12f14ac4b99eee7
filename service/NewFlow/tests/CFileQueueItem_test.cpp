/*
 * Checks how one queued device file keeps its state, its received bytes and its change marks, and
 * how these end up in two SQL statements and two status records. A QueueFileInfo record goes into
 * the item first, the download calls then change the item, and the statements and records are
 * built from both. Without its record the item can write only its state to the queue table.
 * Building the down_file statement also rewrites the stored local path, so what a status record
 * shows depends on whether that statement was built before it.
 */
#include "service/NewFlow/CFileQueueItem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/xCrc.h"
#include "foundation/xTick.h"
#include "service/NewFlow/CWifiStationRegistry.h"
#include "service/NewFlow/tests/support/QueueRecords.h"

namespace {

// Builds an item that has its record. The CRC over the whole record serves as the item's key, and
// clearing the NeedQueueFileInfo mark tells the item that the record is present.
std::unique_ptr<CFileQueueItem> Item(const QueueFileInfo& r) {
  auto item = std::make_unique<CFileQueueItem>(r.GetDayKey(), "10001", "Bus 7");
  item->SetQueueFileInfo(r);
  item->SetCRC(xCrc32(&r, sizeof(r)));
  item->SetNeedQueueFileInfo(0);
  return item;
}

// The CRC runs over the raw bytes of the struct, so changing the task id from 9 to 10 is enough
// for another key. The day key is the date as digits: 2024, 5 and 20 give 20240520.
TEST(QueueFileInfo, KeyCoversEveryByteAndTextsAreCut) {
  QueueFileInfo a = MakeRecord("/mnt/a.264");
  QueueFileInfo b = a;
  EXPECT_EQ(xCrc32(&a, sizeof(a)), xCrc32(&b, sizeof(b)));
  b.TaskID = 10;  // last field but one
  EXPECT_NE(xCrc32(&a, sizeof(a)), xCrc32(&b, sizeof(b)));
  EXPECT_EQ(a.GetDayKey(), 20240520);

  // Both setters cut a long text to the size of its field: 300 characters become 230 and 80 become
  // 51. The numeric fields checked after each cut show that nothing was written past the end.
  a.SetFilePath(std::string(300, 'x'));
  EXPECT_EQ(a.GetFilePath().size(), 230u);
  EXPECT_EQ(a.Recording, 0) << "the cut text must not spill into the next field";
  a.SetDevIDNO(std::string(80, 'd'));
  EXPECT_EQ(a.GetDevIDNO().size(), 51u);
  EXPECT_EQ(a.TaskID, 9);
}

TEST(CFileQueueItem, StartsQueuedWithoutRecordOrMarks) {
  CFileQueueItem item(20240520, "10001", "Bus 7");
  EXPECT_EQ(item.GetStatus(), kQueueWaiting);
  EXPECT_TRUE(item.NeedQueueFileInfo());
  EXPECT_FALSE(item.IsQueueChanged());
  EXPECT_FALSE(item.IsDownFileChanged());
  EXPECT_FALSE(item.IsJobAttached());
  EXPECT_TRUE(item.IsSafeMemory());
  EXPECT_EQ(item.GetDevIDNO(), "10001");
  EXPECT_EQ(item.GetVehiName(), "Bus 7");
}

TEST(CFileQueueItem, MarksFollowChangesOnly) {
  CFileQueueItem item(20240520, "10001", "");
  // A new item is already waiting, so setting that state again is no change and must not cause a
  // database write.
  item.SetStatus(kQueueWaiting);
  EXPECT_FALSE(item.IsQueueChanged()) << "same state";
  item.SetStatus(kQueueDownloading);
  EXPECT_TRUE(item.IsQueueChanged());
  item.SetQueueChanged(0);
  // The queue mark was cleared one line earlier and comes back here. Clearing the marks in this
  // order therefore leaves the queue row still to be written.
  item.SetDownFileChanged(0);
  EXPECT_TRUE(item.IsQueueChanged()) << "clearing the down_file mark marks the queue row";
  EXPECT_FALSE(item.IsDownFileChanged());
}

TEST(CFileQueueItem, DownFailedFollowsMaxFailed) {
  struct Case {
    // The file is given up once the failures reach the limit: 5 of 5 gives up, 4 of 5 only fails.
    // A limit of 0 means no limit, so even 50 failures leave it failed. Finished and cancelled
    // files keep their state whatever the count.
    int maxFailed, failCount, state, expected;
  } cases[] = {
      {5, 5, kQueueDownloading, kQueueGivenUp}, {5, 4, kQueueDownloading, kQueueFailed},
      {5, 9, kQueueWaiting, kQueueGivenUp},     {0, 50, kQueueDownloading, kQueueFailed},
      {5, 9, kQueueFinished, kQueueFinished},   {5, 9, kQueueCancelled, kQueueCancelled},
      {5, 1, kQueueFailed, kQueueFailed},
  };
  for (const Case& c : cases) {
    ScopedMaxFailed settings(c.maxFailed);
    CFileQueueItem item(20240520, "10001", "");
    item.SetStatus(c.state);
    for (int i = 0; i < c.failCount; ++i) item.IncFailCount();
    // SetStatus may have set the mark already. It is cleared here so that the check below sees
    // only what SetDownFailed changes.
    item.SetQueueChanged(0);
    item.SetDownFailed();
    EXPECT_EQ(item.GetStatus(), c.expected) << c.maxFailed << "/" << c.failCount << "/" << c.state;
    EXPECT_EQ(item.IsQueueChanged(), c.state != c.expected);
    EXPECT_EQ(item.GetFailCount(), c.failCount) << "the job counts failures, not this";
  }
}

TEST(CFileQueueItem, DownDataRebasesAndStopsAtLength) {
  // The length follows the end of the latest block, not the sum of the blocks. 1000 bytes at
  // offset 5000 give 6000, although only 2000 bytes came in. 8000 bytes at 6000 would end at 14000
  // and are held at the file length of 10000.
  auto item = Item(MakeRecord("/a.264", 1, 9, 10000));
  item->AddDownData(0, 1000);
  item->AddDownData(5000, 1000);
  EXPECT_EQ(item->GetDownLength(), 6000);
  EXPECT_FALSE(item->IsComplete());
  item->AddDownData(6000, 8000);
  EXPECT_EQ(item->GetDownLength(), 10000);
  EXPECT_TRUE(item->IsComplete());

  auto other = Item(MakeRecord("/b.264", 1, 9, 10000));
  // Finishing with 0 sets the state but leaves the length at 0, so a finished state alone does not
  // show that all bytes arrived. Passing the full length makes the file complete.
  other->MarkFinished(0);
  EXPECT_EQ(other->GetStatus(), kQueueFinished);
  EXPECT_EQ(other->GetDownLength(), 0);
  other->MarkFinished(10000);
  EXPECT_TRUE(other->IsComplete());
}

TEST(CFileQueueItem, SpeedIsKeptWithinASecondAndComputedAfterIt) {
  auto item = Item(MakeRecord("/a.264", 1, 9, 100000000));
  xAutoLock lock(&item->GetLock());
  EXPECT_EQ(item->GetSpeed(), 0u) << "no window yet";
  const int64_t begin = xGetTickCount64();
  item->AddDownData(0, 1024000);
  EXPECT_EQ(item->GetSpeed(), 0u) << "within the first second the kept speed stays";
  // After 1.1 seconds one whole second counts: 1024000 bytes divided by 1024 and by 1 give 1000.
  // With the fraction included it would be about 930 or less.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const uint32_t first = item->GetSpeed();
  // These 500000 bytes must not show yet, because the speed is worked out again only when another
  // whole second has passed.
  item->AddDownData(1024000, 500000);
  const uint32_t second = item->GetSpeed();
  const int64_t took = xGetTickCount64() - begin;
  // From 2 seconds on, the second reading may rightly be a new value, so a slow machine skips the
  // test instead of failing it.
  if (took >= 2000) GTEST_SKIP() << "machine too slow to tell whole seconds apart";
  EXPECT_EQ(first, 1000u);
  EXPECT_EQ(second, 1000u) << "read again within the same second";
}

TEST(CFileQueueItem, FileTimesRunIntoTheNextDay) {
  QueueFileInfo r = MakeRecord("/a.264");
  // On the last day of May the carry has to change the month as well. 3723 seconds are 1 h, 2 min
  // and 3 s, while 86460 is one full day and 60 s, so it lands on 1 June at 00:01.
  r.Month = 5;
  r.Day = 31;
  EXPECT_EQ(xDateTime::FormatA("yyyy-mm-dd hh:mm:ss", CFileQueueItem::FileTime(r, 3723)),
            "2024-05-31 01:02:03");
  EXPECT_EQ(xDateTime::FormatA("yyyy-mm-dd hh:mm:ss", CFileQueueItem::FileTime(r, 86400 + 60)),
            "2024-06-01 00:01:00");
}

TEST(CFileQueueItem, QueueRowStatement) {
  // The path has backslashes and a quote: the statement must turn the first into slashes and
  // double the second.
  QueueFileInfo r = MakeRecord("\\mnt\\sd1\\it's.264", 2, 44);
  auto item = std::make_unique<CFileQueueItem>(r.GetDayKey(), "10'01", "");
  item->SetQueueFileInfo(r);
  item->SetNeedQueueFileInfo(0);
  // The CRC column takes a signed number. 0xF0000001 is 4026531841, and less 4294967296 that gives
  // the -268435455 expected below.
  item->SetCRC(0xF0000001u);
  item->SetStatus(kQueueDownloading);
  std::string sql;
  item->GetUpdateQueueSQL(sql);
  // The full text is compared, so the column order matters and each value must appear alike in the
  // insert part and in the update part.
  EXPECT_EQ(sql,
            "insert into `down_file_queue` (`nDatetime`,`TaskType`,`nTaskID`,`DevIDNO`,`channel`,"
            "`RecFile`,`FileTimeBegin`,`FileTimeEnd`,`nStatus`,`nCRC`) values (20240520,2,44,"
            "'10''01',2,'/mnt/sd1/it''s.264','2024-05-20 01:00:00','2024-05-20 01:02:05',5,"
            "-268435455) on duplicate key update `nDatetime`=20240520,`TaskType`=2,`nTaskID`=44,"
            "`DevIDNO`='10''01',`channel`=2,`RecFile`='/mnt/sd1/it''s.264',"
            "`FileTimeBegin`='2024-05-20 01:00:00',`FileTimeEnd`='2024-05-20 01:02:05',"
            "`nStatus`=5,`nCRC`=-268435455");

  // This item never gets a record and its NeedQueueFileInfo mark stays set. An insert would have
  // no file fields to write, so the existing row is found by device, day and CRC and only nStatus
  // changes.
  CFileQueueItem restored(20240520, "10001", "");
  restored.SetCRC(77);
  restored.SetStatus(kQueueFailed);
  restored.GetUpdateQueueSQL(sql);
  EXPECT_EQ(sql, "update `down_file_queue` set `nStatus`=2 where `DevIDNO`='10001' and "
                 "`nDatetime`=20240520 and `nCRC`=77")
      << "a restored item without its record writes its state alone";
}

TEST(CFileQueueItem, DownFileStatementTurnsTheLocalPathToSlashes) {
  // The id must be registered before the statement is built; the 7 comes out as DownSvrID.
  GetWifiStationRegistry().SetServerID("D1", 7);
  QueueFileInfo r = MakeRecord("\\mnt\\a.264", 3, 12, 4000000000u);
  auto item = Item(r);
  item->SetDownSvrPath("D:\\gStorage\\RECORD_FILE\\a.264");
  item->SetTaskBegTime(xDateTime(2024, 5, 21, 8, 0, 0));
  item->SetTaskEndTime(xDateTime(2024, 5, 21, 8, 5, 0));
  item->SetError(-3);
  std::string sql;
  // This call has a side effect: it stores the local path back in the item with slashes. The
  // status record filled afterwards shows the new form.
  item->GetUpdateDownFileSQL(sql, nullptr);
  EXPECT_EQ(sql,
            "insert into `down_file` (`DevIDNO`,`TaskType`,`nTaskID`,`RecFile`,`Channel`,"
            "`FileLength`,`FileType`,`FileAttr`,`FileBegTime`,`FileEndTime`,`TaskBegTime`,"
            "`TaskEndTime`,`DownSvrID`,`DownSvrPath`,`Status`,`Error`,`AlarmType`) values ("
            "'10001',3,12,'/mnt/a.264',2,4000000000,1,2,'2024-05-20 01:00:00',"
            "'2024-05-20 01:02:05','2024-05-21 08:00:00','2024-05-21 08:05:00',7,"
            "'D:/gStorage/RECORD_FILE/a.264',3,-3,6) on duplicate key update `DevIDNO`='10001',"
            "`TaskType`=3,`nTaskID`=12,`RecFile`='/mnt/a.264',`Channel`=2,`FileLength`=4000000000,"
            "`FileType`=1,`FileAttr`=2,`FileBegTime`='2024-05-20 01:00:00',"
            "`FileEndTime`='2024-05-20 01:02:05',`TaskBegTime`='2024-05-21 08:00:00',"
            "`TaskEndTime`='2024-05-21 08:05:00',`DownSvrID`=7,"
            "`DownSvrPath`='D:/gStorage/RECORD_FILE/a.264',`Status`=3,`Error`=-3,`AlarmType`=6");
  EXPECT_EQ(item->GetDownSvrPath(), "D:/gStorage/RECORD_FILE/a.264");
  DownRecInfo rec{};
  ASSERT_TRUE(item->GetDownRecInfo("10.0.0.9", rec, "Bus 8"));
  EXPECT_STREQ(rec.szLocalFile, "D:/gStorage/RECORD_FILE/a.264");
}

TEST(CFileQueueItem, StatusRecordsOnlyForAnUnfinishedFile) {
  // A record is filled only if the file has a path, a length above 0 and bytes still to come. At
  // 999 of 1000 it is filled, at 1000 it is not.
  struct Case {
    const char* path;
    uint32_t length;
    int64_t downloaded;
    bool filled;
  } cases[] = {
      {"/a.264", 1000, 0, true},
      {"/a.264", 1000, 999, true},
      {"/a.264", 1000, 1000, false},
      {"/a.264", 0, 0, false},
      {"", 1000, 0, false},
  };
  for (const Case& c : cases) {
    auto item = Item(MakeRecord(c.path, 1, 9, c.length));
    item->SetDownLength(c.downloaded);
    DownRecInfo rec{};
    // The 12345 shows whether a refused call wrote to the caller's struct. The vehicle name passed
    // with such a call must not reach the item either.
    rec.dwFileLen = 12345;
    DownProgressInfo info{};
    info.nFileLength = 12345;
    EXPECT_EQ(item->GetDownRecInfo("ip", rec, "v"), c.filled) << c.path << c.length;
    EXPECT_EQ(item->GetProgressInfo("ip", info, "v"), c.filled);
    if (!c.filled) {
      EXPECT_EQ(rec.dwFileLen, 12345u) << "left untouched";
      EXPECT_EQ(info.nFileLength, 12345u);
      EXPECT_EQ(item->GetVehiName(), "Bus 7");
    }
  }
}

TEST(CFileQueueItem, StatusRecordsCarryTheItem) {
  QueueFileInfo r = MakeRecord("\\mnt\\b.264", 4, 31, 50000);
  // Recording is only a flag in the progress record: the 9 set here comes out as 1.
  r.Recording = 9;
  r.ChannelMask = 3;
  auto item = Item(r);
  item->SetDownSvrPath("D:\\x\\b.264");
  item->AddDownData(0, 2048);
  item->SetStatus(kQueueDownloading);
  item->IncFailCount();
  item->IncTimeoutCount();
  item->IncTimeoutCount();
  item->SetError(17);
  item->SetTaskBegTime(xDateTime(2024, 5, 21, 8, 0, 0));

  DownRecInfo rec{};
  // The struct has room for 63 characters and the terminator, so the name is cut there. The item
  // itself takes over the full 100 characters, so this getter also changes the item.
  ASSERT_TRUE(item->GetDownRecInfo("10.1.1.1", rec, std::string(100, 'v')));
  EXPECT_STREQ(rec.szDevIDNO, "10001");
  EXPECT_STREQ(rec.szDevFile, "\\mnt\\b.264") << "the device path as stored";
  EXPECT_STREQ(rec.szLocalFile, "D:\\x\\b.264");
  EXPECT_STREQ(rec.szDevIP, "10.1.1.1");
  EXPECT_EQ(strlen(rec.szVehiName), 63u);
  EXPECT_EQ(rec.dwFileLen, 50000u);
  EXPECT_EQ(rec.dwDownLen, 2048u);
  EXPECT_EQ(rec.tmStart.wHour, 8);
  EXPECT_EQ(item->GetVehiName(), std::string(100, 'v'));

  DownProgressInfo info{};
  ASSERT_TRUE(item->GetProgressInfo("10.1.1.2", info, "Bus 9"));
  // The progress record gets slashes in its own copy of both paths, while the DownRecInfo above
  // carries them as stored.
  EXPECT_STREQ(info.szFileName, "/mnt/b.264");
  EXPECT_STREQ(info.szLocalPath, "D:/x/b.264");
  EXPECT_EQ(info.nRecording, 1u);
  EXPECT_EQ(info.nChannel, 2u);
  EXPECT_EQ(info.nChannelMask, 3u);
  EXPECT_EQ(info.nAlarmInfo, 6u);
  EXPECT_EQ(info.nFileAttr, 2u);
  EXPECT_EQ(info.nDownLength, 2048u);
  // The file runs from second 3600 to second 3725 of the day, which is 01:00:00 to 01:02:05.
  EXPECT_EQ(info.tmFileBeg.wHour, 1);
  EXPECT_EQ(info.tmFileEnd.wMinute, 2);
  EXPECT_EQ(info.tmFileEnd.wSecond, 5);
  EXPECT_EQ(info.nStatus, 5u);
  EXPECT_EQ(info.nError, 17u);
  EXPECT_EQ(info.nFailCount, 1u);
  EXPECT_EQ(info.nTimeoutCount, 2u);
  EXPECT_STREQ(info.szVehiName, "Bus 9");
  EXPECT_STREQ(info.szDevIP, "10.1.1.2");
  EXPECT_EQ(info.nTaskType, 4u);
  EXPECT_EQ(info.nTaskID, 31u);
  EXPECT_EQ(item->GetDownSvrPath(), "D:\\x\\b.264") << "only the down_file statement rewrites it";
}

}  // namespace
