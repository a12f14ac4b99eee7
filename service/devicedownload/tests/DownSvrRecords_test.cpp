// The records exchanged with the platform server, byte by byte, and the readers of its
// replies against short, lying and overflowing counts.
#include "service/devicedownload/DownSvrRecords.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

namespace {

// Copies the four bytes in the machine's own order, which works at any alignment. The offset is
// not checked, so the buffer must already reach at + 4.
void PutI32(std::vector<uint8_t>& b, size_t at, int32_t v) { memcpy(b.data() + at, &v, 4); }

TEST(DownSvrRecords, FieldsSitAtTheirOffsets) {
  // The device info row has no field to locate; it puts the record's size in the offset column, so
  // the loop checks 316 as a size.
  struct Case {
    const char* name;
    size_t size, offset, want;
  } cases[] = {
      {"device info", sizeof(DownDevInfo), sizeof(DownDevInfo), 316},
      {"status", sizeof(DownDevStatus), offsetof(DownDevStatus, nProtocol), 64},
      {"status factory", sizeof(DownDevStatus), offsetof(DownDevStatus, nFactoryType), 68},
      {"status ip", sizeof(DownDevStatus), offsetof(DownDevStatus, szDevIP), 72},
      {"task type", sizeof(DownTaskInfo), offsetof(DownTaskInfo, nDownType), 72},
      {"task end", sizeof(DownTaskInfo), offsetof(DownTaskInfo, tmEnd), 92},
      {"task alarm", sizeof(DownTaskInfo), offsetof(DownTaskInfo, nAlarmInfo), 624},
      {"plan type", sizeof(DownPlanInfo), offsetof(DownPlanInfo, nDownType), 168},
      {"plan alarm", sizeof(DownPlanInfo), offsetof(DownPlanInfo, nAlarmInfo), 428},
      {"found end", sizeof(FoundFileRecord), offsetof(FoundFileRecord, uEndSecond), 260},
      {"found channel", sizeof(FoundFileRecord), offsetof(FoundFileRecord, uChannel), 264},
      {"found length", sizeof(FoundFileRecord), offsetof(FoundFileRecord, uFileLength), 268},
      {"found type", sizeof(FoundFileRecord), offsetof(FoundFileRecord, uFileType), 272},
      {"query file", sizeof(FileStatusQuery), offsetof(FileStatusQuery, szDevFile), 40},
      {"report length", sizeof(FileStatusReport), offsetof(FileStatusReport, uFileLength), 300},
      {"report down end", sizeof(FileStatusReport), offsetof(FileStatusReport, tmDownEnd), 360},
      {"report local", sizeof(FileStatusReport), offsetof(FileStatusReport, szLocalFile), 380},
      {"report error", sizeof(FileStatusReport), offsetof(FileStatusReport, nErrorCode), 644},
      {"report attr", sizeof(FileStatusReport), offsetof(FileStatusReport, uFileAttr), 648},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.offset, c.want);
  }
  // Records follow one another in the replies, so their full length matters as well as their
  // offsets. FoundFileRecord's last listed field starts at 272 while the record is 280 long; a
  // change in its tail would show only here.
  EXPECT_EQ(sizeof(DownTaskInfo), 688u);
  EXPECT_EQ(sizeof(DownPlanInfo), 440u);
  EXPECT_EQ(sizeof(FoundFileRecord), 280u);
  EXPECT_EQ(sizeof(FileStatusQuery), 300u);
  EXPECT_EQ(sizeof(FileStatusReport), 656u);
  EXPECT_EQ(sizeof(DownDevStatus), 136u);
}

TEST(DownSvrRecords, DeviceReplyReadsRecordsOnlyWhenAllAreThere) {
  // Two 4-byte counts, then 316 bytes for each device counted: 1 + 2 gives three records and 8 +
  // 948 = 956 bytes in all.
  std::vector<uint8_t> reply(8 + 3 * 316, 0);
  PutI32(reply, 0, 1);
  PutI32(reply, 4, 2);
  // Six bytes take the five letters and their NUL.
  for (int i = 0; i < 3; ++i) memcpy(reply.data() + 8 + i * 316, i == 1 ? "DEV-B" : "DEV-A", 6);
  int32_t owner = -1, alloc = -1;
  std::vector<DownDevInfo> devices;
  ASSERT_TRUE(ReadDeviceReply(reply.data(), reply.size(), &owner, &alloc, &devices));
  EXPECT_EQ(owner, 1);
  EXPECT_EQ(alloc, 2);
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[1].IDNO(), "DEV-B");
  // A record without a NUL: its IDNO ends before the last byte, as the download's copy does.
  memset(reply.data() + 8, 'Z', 316);
  ASSERT_TRUE(ReadDeviceReply(reply.data(), reply.size(), &owner, &alloc, &devices));
  EXPECT_EQ(devices[0].IDNO(), std::string(315, 'Z'));

  // A reply is usable once both counts are present and not negative, even if the records are not.
  // With 955 of 956 bytes the call succeeds but gives no device at all, instead of the two that
  // are complete. Two counts of INT_MAX must not wrap round to a small length that would seem to
  // fit.
  struct Case {
    const char* name;
    int32_t owner, alloc;
    size_t len;
    bool usable;
    size_t records;
  } cases[] = {
      {"one byte short of the records", 1, 2, 8 + 3 * 316 - 1, true, 0},
      {"under the counts", 1, 2, 7, false, 0},
      {"negative owner", -1, 2, reply.size(), false, 0},
      {"negative alloc", 3, -4, reply.size(), false, 0},
      {"counts whose product overflows 32 bits", INT_MAX, INT_MAX, reply.size(), true, 0},
      {"fewer counted than sent", 0, 1, reply.size(), true, 1},
      {"none", 0, 0, 8, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> r = reply;
    PutI32(r, 0, c.owner);
    PutI32(r, 4, c.alloc);
    EXPECT_EQ(ReadDeviceReply(r.data(), c.len, &owner, &alloc, &devices), c.usable);
    // The vector is reused and enters the first case with three devices, so an expected 0 also
    // proves that the reader empties it.
    EXPECT_EQ(devices.size(), c.records);
  }
}

TEST(DownSvrRecords, TaskReplyReadsAsManyTasksAsItHolds) {
  // Tasks start at 172 and take 688 bytes each. The last 100 bytes are too few for a third task
  // and must be left out.
  std::vector<uint8_t> reply(172 + 2 * 688 + 100, 0);
  PutI32(reply, 0, 5);  // says five, holds two
  memcpy(reply.data() + 4, "Bus 12", 7);
  // The status record starts at 4, right after the count, so its protocol, factory type and
  // address lie at 68, 72 and 76.
  PutI32(reply, 4 + 64, 1);
  PutI32(reply, 4 + 68, 16);
  memcpy(reply.data() + 4 + 72, "10.1.2.3", 9);
  PutI32(reply, 172, 77);
  // The second task starts at 172 + 688 = 860, which puts its type at 932 and its alarm word at
  // 1484. Reading them back proves the step from one task to the next.
  PutI32(reply, 172 + 688 + 72, 3);
  PutI32(reply, 172 + 688 + 624, 0x40);
  int32_t count = 0;
  DownDevStatus status{};
  std::vector<DownTaskInfo> tasks;
  ASSERT_TRUE(ReadTaskReply(reply.data(), reply.size(), &count, &status, &tasks));
  // The count comes back as the server sent it; the number of tasks really read is the vector's
  // size.
  EXPECT_EQ(count, 5);
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].nTaskID, 77);
  EXPECT_EQ(tasks[1].nDownType, 3);
  EXPECT_EQ(tasks[1].nAlarmInfo, 0x40);
  EXPECT_STREQ(status.szVehiName, "Bus 12");
  EXPECT_EQ(status.nFactoryType, 16);
  EXPECT_STREQ(status.szDevIP, "10.1.2.3");

  PutI32(reply, 0, 1);  // says one, holds two
  ASSERT_TRUE(ReadTaskReply(reply.data(), reply.size(), &count, &status, &tasks));
  EXPECT_EQ(tasks.size(), 1u);
  // A negative count fails the call and also clears the one task left from the call before.
  PutI32(reply, 0, -2);
  EXPECT_FALSE(ReadTaskReply(reply.data(), reply.size(), &count, &status, &tasks));
  EXPECT_TRUE(tasks.empty());
  PutI32(reply, 0, 1);
  // 172 bytes is the least a reply may have. At exactly that length the call succeeds with no
  // tasks, although the count says one.
  EXPECT_FALSE(ReadTaskReply(reply.data(), 171, &count, &status, &tasks));
  EXPECT_TRUE(ReadTaskReply(reply.data(), 172, &count, &status, &tasks));
  EXPECT_TRUE(tasks.empty());
}

TEST(DownSvrRecords, PlanAndFileStatusRepliesNeedTheirLength) {
  // 4 bytes for the flag, 440 for the plan and 136 for the status make 580.
  std::vector<uint8_t> reply(580, 0);
  PutI32(reply, 0, 1);
  // Each day takes 24 bytes with its first end at 8, so day 3 has it at 4 + 72 + 8 = 84.
  PutI32(reply, 4 + 3 * 24 + 8, 3600);  // Wednesday's end 1
  PutI32(reply, 4 + 168, 2);
  memcpy(reply.data() + 444, "Van", 4);
  int32_t has = 0;
  DownPlanInfo plan{};
  DownDevStatus status{};
  ASSERT_TRUE(ReadPlanReply(reply.data(), reply.size(), &has, &plan, &status));
  EXPECT_EQ(has, 1);
  EXPECT_EQ(plan.days[3].nEnd1, 3600);
  EXPECT_EQ(plan.nDownType, 2);
  EXPECT_STREQ(status.szVehiName, "Van");
  EXPECT_FALSE(ReadPlanReply(reply.data(), 579, &has, &plan, &status));

  int32_t fileStatus = 0;
  // The same buffer serves here, since this reply needs only its first four bytes: they hold the 1
  // written above, and three bytes are refused.
  EXPECT_FALSE(ReadFileStatusReply(reply.data(), 3, &fileStatus));
  EXPECT_TRUE(ReadFileStatusReply(reply.data(), 4, &fileStatus));
  EXPECT_EQ(fileStatus, 1);
}

TEST(DownSvrRecords, StatusListRequestIsCountsThenIdnosInListOrder) {
  // A 16-byte head carries the counts, then each IDNO has a zero-filled field of 40 bytes. Three
  // devices therefore start at 16, 56 and 96, and the empty third list leaves its count at zero.
  const std::vector<uint8_t> request = BuildDownStatusRequest({"F1"}, {"S1", "S2"}, {});
  ASSERT_EQ(request.size(), 16u + 40 * 3);
  std::vector<uint8_t> want(16 + 40 * 3, 0);
  PutI32(want, 0, 1);
  PutI32(want, 4, 2);
  memcpy(want.data() + 16, "F1", 2);
  memcpy(want.data() + 56, "S1", 2);
  memcpy(want.data() + 96, "S2", 2);
  EXPECT_EQ(request, want);
  std::vector<std::string> lists[3];
  ASSERT_TRUE(ReadDownStatusRequest(request.data(), request.size(), lists));
  EXPECT_EQ(lists[1], (std::vector<std::string>{"S1", "S2"}));
  // One missing byte refuses the whole request.
  EXPECT_FALSE(ReadDownStatusRequest(request.data(), request.size() - 1, lists));
  // A 39-character IDNO fills its field; a longer one is cut, never spills over.
  const std::string longId(50, 'X');
  // The short "N" behind the long IDNO shows that the next field still starts in its place.
  const std::vector<uint8_t> cut = BuildDownStatusRequest({}, {}, {longId, "N"});
  ASSERT_TRUE(ReadDownStatusRequest(cut.data(), cut.size(), lists));
  EXPECT_EQ(lists[2][0], std::string(39, 'X'));
  EXPECT_EQ(lists[2][1], "N");
}

}  // namespace
