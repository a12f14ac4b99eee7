// What the search keeps of the files the library reports.
#include "service/devicedownload/CRecordSearch.h"

#include <gtest/gtest.h>

#include "platform/mediaquay/mediaquay.h"
#include "service/devicedownload/DeviceDownloadContext.h"
#include "service/devicedownload/DeviceDownloadStateTable.h"

namespace {

RecFileInfo File(const char* path, uint32_t alarm) {
  RecFileInfo f{};
  f.SetFilePath(path);
  f.AlarmInfo = alarm;
  f.BeginSecond = 100;
  f.EndSecond = 200;
  f.Channel = 3;
  f.FileLength = 4096;
  f.FileType = 1;
  return f;
}

TEST(CRecordSearch, AlarmFilterDropsOnlyFilesWithOtherAlarmBits) {
  DeviceDownloadContext context;
  DeviceDownloadStateTable table;
  context.stateTable = &table;
  CRecordSearch search(context);
  // Started and stopped at once (no directory server answers): the filter stays set and
  // the library's callbacks are handed the files by the test.
  search.Start("DEV1", 2026, 12, 18, 0, 86399, 2, 1, 0x2);
  EXPECT_TRUE(search.IsSearching());
  search.Stop();
  EXPECT_FALSE(search.IsSearching());
  const RecFileInfo none = File("/sd/none.264", 0), other = File("/sd/other.264", 4),
                    match = File("/sd/match.264", 6);
  CRecordSearch::DoSearchDataCB(&none, &search);   // no alarm bit: taken
  CRecordSearch::DoSearchDataCB(&other, &search);  // other bits only: dropped
  CRecordSearch::DoSearchDataCB(&match, &search);  // shares bit 2: taken
  std::vector<FoundFileRecord> found;
  search.CopyFound(found);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_STREQ(found[0].szFile, "/sd/none.264");
  EXPECT_STREQ(found[1].szFile, "/sd/match.264");
  EXPECT_EQ(found[1].uFileAttr, 2u);
  EXPECT_EQ(found[1].uChannel, 3u);
  EXPECT_EQ(found[1].uFileLength, 4096u);
  DeviceDownloadStateTable::Entry entry;
  ASSERT_TRUE(table.GetEntry("DEV1", &entry));
  EXPECT_EQ(entry.state, DeviceDownloadStateTable::kSearching);
  EXPECT_NE(entry.lastActivity, 0);

  CRecordSearch::DoSearchMsgCB(MEDIAQUAY_SEARCH_MSG_FINISHED, 2, &search);
  EXPECT_TRUE(search.IsFinished());
  CRecordSearch failing(context);
  CRecordSearch::DoSearchMsgCB(2, 0, &failing);  // other messages change nothing
  EXPECT_FALSE(failing.IsFailed() || failing.IsFinished());
  CRecordSearch::DoSearchMsgCB(MEDIAQUAY_SEARCH_MSG_FAILED, 22, &failing);
  EXPECT_TRUE(failing.IsFailed());
}

TEST(CRecordSearch, FoundRecordTakesTheFirst230CharactersOfTheName) {
  const std::string longName(300, 'n');
  const FoundFileRecord found = CRecordSearch::MakeFoundFile(File(longName.c_str(), 0), 4);
  EXPECT_EQ(std::string(found.szFile), std::string(230, 'n'));
  EXPECT_EQ(found.uFileAttr, 4u);
}

}  // namespace
