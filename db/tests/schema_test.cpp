// label: db
// fixtures: mariadb
// The schema takes the statements that other parts of the service send in their own forms:
// the progress procedure, the user-log procedures and the upserts of the file queue.
#include <gtest/gtest.h>

#include <string>

#include "db/TestDatabase.h"

namespace {

// Each test gets its own fixture object and so its own TestDatabase member. A failed ASSERT in
// SetUp keeps the test body from running, so the tests themselves need no check of the connection.
class Schema : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(db_.ok()) << "no MariaDB fixture"; }
  testdb::TestDatabase db_;
};

TEST_F(Schema, ProgressProcedureInsertsThenUpdatesOneRow) {
  // The three %u stand for FileLength, DownLength and Speed, in that order; only the last two
  // differ between the calls. The doubled backslash reaches SQL as \' and is stored as a plain
  // quote.
  const char* call =
      "CALL Proc_Insert_DownFileProgressMem(1,'10001','/mnt/it\\'s.264',0,1,3,0,2,2,%u,"
      "'2024-05-01 10:00:00','2024-05-01 10:05:00',%u,'/data/a.264','2024-05-01 11:00:00',"
      "'1970-01-01 00:00:00',%u,5,0,'Bus 7','127.0.0.1',3,17,'123456789','')";
  char sql[1024];
  // 4000000000 is above the signed 32-bit maximum of 2147483647, so a signed INT column could not
  // hold it.
  snprintf(sql, sizeof(sql), call, 4000000000u, 1000u, 12u);
  ASSERT_TRUE(db_.Exec(sql));
  snprintf(sql, sizeof(sql), call, 4000000000u, 2000u, 13u);
  ASSERT_TRUE(db_.Exec(sql));
  // The count of 1 proves that the second call updated the row; the maxima alone would read the
  // same with two rows.
  EXPECT_EQ(db_.Scalar("select concat_ws('|', count(*), max(RecFile), max(FileLength), "
                       "max(DownLength), max(Speed), max(TaskID)) from down_file_progress_mem"),
            "1|/mnt/it's.264|4000000000|2000|13|17");
  EXPECT_EQ(db_.Number("select count(*) from down_file_progress_mem where updatetime >= now() - "
                       "interval 5 second"), 1);
}

TEST_F(Schema, UserLogProceduresTakeTheirPositionalArguments) {
  ASSERT_TRUE(db_.Exec("CALL Proc_UsrLog_Add(1,3,6,'10001','a','b\\'c','','','2024-05-01 10:00:00')"));
  ASSERT_TRUE(db_.Exec("CALL Proc_UsrLog_Add_Ex(1,3,12,'10001','1','2','3','4','2024-05-01 "
                       "10:00:00','2024-05-01 10:01:00',1,5000000000)"));
  // concat_ws skips NULL, so a NULL in IsFinished or BytesUsed would shorten its row and fail the
  // comparison; the shorter procedure must leave zeros there.
  EXPECT_EQ(db_.Scalar("select group_concat(concat_ws('|', SubType, Param2, IsFinished, BytesUsed) "
                       "order by ID) from user_log"),
            "6|b'c|0|0,12|2|1|5000000000");
  ASSERT_TRUE(db_.Exec("insert into server_log(SvrID, Action, Content) values(1, 2, 'x')"));
  EXPECT_EQ(db_.Number("select UserID from user_session where Session="
                       "'5e55a1d3c0ffee0000000000demo0001'"), 1);
}

TEST_F(Schema, QueueAndFileUpsertsFindTheirRow) {
  // The status goes down from 3 to 1 so that max() shows whether the row was overwritten: a second
  // row would give "23", an ignored update "13".
  for (int status : {3, 1}) {
    ASSERT_TRUE(db_.Exec(
        "INSERT INTO `down_file_queue`(`nDatetime`,`TaskType`,`nTaskID`,`DevIDNO`,`channel`,"
        "`RecFile`,`FileTimeBegin`,`FileTimeEnd`,`nStatus`,`nCRC`) VALUES(20240501,1,1,'10001',0,"
        "'/a.264','2024-05-01 10:00:00','2024-05-01 10:05:00'," + std::to_string(status) +
        ",4294967295) ON DUPLICATE KEY UPDATE `nStatus`=VALUES(`nStatus`)"));
    ASSERT_TRUE(db_.Exec(
        "INSERT INTO `down_file`(`DevIDNO`,`TaskType`,`nTaskID`,`RecFile`,`FileBegTime`,`Status`) "
        "VALUES('10001',1,1,'/a.264','2024-05-01 10:00:00'," + std::to_string(status) +
        ") ON DUPLICATE KEY UPDATE `Status`=VALUES(`Status`)"));
  }
  EXPECT_EQ(db_.Scalar("select concat(count(*), max(nStatus)) from down_file_queue"), "11");
  EXPECT_EQ(db_.Scalar("select concat(count(*), max(Status)) from down_file"), "11");
}

}  // namespace
