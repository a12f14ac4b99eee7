// label: db
// fixtures: mariadb
// link: testdb
#include "service/dbaccess/db_utils.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "db/TestDatabase.h"
#include "platform/signon/signon.h"
#include "service/core/DownSvrUtils.h"

namespace {

// The googletest framework builds a new fixture for each test, so every test has its own database.
// The identity is set again each time because some tests switch to another server and don't switch
// back.
class DbUtils : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ok()) << "no MariaDB fixture";
    SIGNON_SetIDNO("D1");
  }
  testdb::TestDatabase db_;
};

// Turns expected JSON text into a value, so comparisons ignore the order of keys and the line
// breaks in the raw strings. It uses EXPECT because ASSERT can't be used in a function that
// returns a value.
Json::Value Parse(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errors;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errors)) << errors;
  return v;
}

// Runs a select and gathers its account column. The statement has to return a column of that name;
// the set makes row order irrelevant.
std::set<std::string> Devices(const std::string& sql) {
  std::set<std::string> got;
  CDBRecdset rs(nullptr);
  EXPECT_TRUE(rs.Open(sql.c_str()));
  for (; !rs.IsEOF(); rs.MoveNext(1)) got.insert(rs.GetString("account"));
  return got;
}

// Needs no database, hence TEST and not TEST_F. Names come out in byte order, where capitals
// precede small letters: nTaskID follows TaskType, though ignoring case would put it first.
TEST(DbUtilsColumns, MapKeepsFirstValueAndByteOrder) {
  db_utils::InsertColumnMap m;
  std::string names, values;
  // With no columns there is nothing to insert, which is reported as false with the names left
  // empty.
  EXPECT_FALSE(db_utils::JoinColumns(m, names, values));
  EXPECT_EQ(names, "");
  db_utils::AddColumnNumber(m, "nTaskID", 7);
  db_utils::AddColumnNumber(m, "TaskType", 3);
  // The last argument decides on quotes. Without them now() reaches the database as a function
  // call and not as a text.
  db_utils::AddColumnText(m, "Channel", "now()", false);
  // A null text becomes '' when quoted and nothing at all when not. The unquoted one leaves the
  // two adjacent commas in the expected values.
  db_utils::AddColumnText(m, "AlarmType", nullptr, true);
  db_utils::AddColumnText(m, "Remark", nullptr, false);
  db_utils::AddColumnNumber(m, "TaskType", 9);  // dropped: the first value stays
  // 3221225472 is above 2147483647, the largest signed 32-bit number, so it needs the 64-bit
  // variant to arrive unchanged.
  db_utils::AddColumnNumber64(m, "FileLength", 3221225472LL);
  ASSERT_TRUE(db_utils::JoinColumns(m, names, values));
  EXPECT_EQ(names, "AlarmType,Channel,FileLength,Remark,TaskType,nTaskID");
  EXPECT_EQ(values, "'',now(),3221225472,,3,7");
  // Order and sign are kept; the IDs are neither sorted nor filtered.
  EXPECT_EQ(db_utils::JoinIds(std::vector<int>{4, -2, 17}), "4,-2,17");
}

// With a null writer ExecSQL runs the statement directly, and its result tells whether the
// database accepted it. Empty and null texts are refused first.
TEST_F(DbUtils, ExecSqlAtOnceAndThroughAWriter) {
  EXPECT_FALSE(db_utils::ExecSQL(nullptr, ""));
  EXPECT_FALSE(db_utils::ExecSQL(nullptr, static_cast<const char*>(nullptr)));
  EXPECT_TRUE(db_utils::ExecSQL(nullptr, "insert into user_info(ID, Account) values(9, 'x')"));
  EXPECT_FALSE(db_utils::ExecSQL(nullptr, "insert into user_info(ID) values(9)"));  // duplicate
  TW_HLOG writer = TABLEWELL_OpenLogEx(db_.pool(), 0, 1);
  ASSERT_NE(writer, nullptr);
  EXPECT_TRUE(db_utils::ExecSQL(writer, "update user_info set Name='late' where ID=9"));
  // The row is read only after the close. The test relies on the close leaving no accepted
  // statement undone.
  TABLEWELL_CloseLog(writer);
  EXPECT_EQ(db_.Scalar("select Name from user_info where ID=9"), "late");
  EXPECT_FALSE(db_utils::ExecSQL(writer, "select 1"));  // a closed writer refuses
}

// The filter is a condition to put after "where". It keeps the rows whose device is assigned to
// the current server, so the same select gives a different set for each identity and an empty one
// for D3, which has no devices.
TEST_F(DbUtils, ServerFilterSeparatesTwoServersDevices) {
  struct Case { const char* idno; std::set<std::string> devices; } cases[] = {
      {"D1", {"10001", "10002", "10005"}},
      {"D2", {"10003"}},
      {"D3", {}},
      {"D1' or '1'='1", {}},  // the identity is a value, never statement text
  };
  for (const Case& c : cases) {
    SIGNON_SetIDNO(c.idno);
    EXPECT_EQ(Devices("select account from account where " +
                      db_utils::GetServerFilter("account", "account")),
              c.devices)
        << c.idno;
    // Runs the same check with a table alias and an explicit collation, which is placed right
    // after the compared column.
    EXPECT_EQ(Devices("select account from account as a where " +
                      db_utils::GetServerFilter("a", "account", "COLLATE utf8_unicode_ci")),
              c.devices)
        << c.idno;
  }
  SIGNON_SetIDNO("D2");
  // Fixes the exact text. The subquery calls its own table dds, so the outer query has to use
  // another alias: with dds as the first argument, the column would refer to the assignment table
  // itself.
  EXPECT_EQ(db_utils::GetServerFilter("t", "c"),
            "exists(select DevIDNO from down_dev_assignment as dds where dds.DevIDNO=t.c and "
            "dds.SvrIDNO='D2')");
  EXPECT_EQ(db_utils::GetServerFilter("t", "c", "COLLATE utf8_unicode_ci"),
            "exists(select DevIDNO from down_dev_assignment as dds where dds.DevIDNO=t.c "
            "COLLATE utf8_unicode_ci and dds.SvrIDNO='D2')");
}

// Each text makes two trips: as a value being stored and as a value being compared. Escaping must
// hold in both places, and the text read back must equal the original byte for byte.
TEST_F(DbUtils, TextsSurviveTheRoundTrip) {
  // The texts hold characters that mean something to SQL or to a format string. Left unescaped,
  // the backslash ending "trailing\" would cover the closing quote and the string would run on
  // into the statement. The percent signs would show up if the statement were ever used as a
  // format.
  const char* texts[] = {
      "O'Neil",       "say \"cheese\"", "back`quote`", "C:\\rec\\ch1.264", "trailing\\",
      "\\'",          "车辆 路径/文件.mp4", "Zürich – Ærø", "a\\\\'b\"`c", "%s %d %%",
  };
  // Starts well above the IDs of the demo rows, so the inserts don't collide with them.
  int id = 100;
  for (const char* t : texts) {
    std::string sql = "insert into user_info(ID, Name) values(" + std::to_string(id) + ", '" +
                      DownSvrUtils::EscapeSqlString(t) + "')";
    ASSERT_TRUE(db_utils::ExecSQL(nullptr, sql)) << t;
    EXPECT_EQ(db_.Scalar("select Name from user_info where ID=" + std::to_string(id)), t);
    // Looks the row up by its text. Getting the ID back proves that the escaped text matches the
    // stored one, not just that it was accepted.
    std::string where = "select ID from user_info where Name='" +
                        DownSvrUtils::EscapeSqlString(t) + "' COLLATE utf8_unicode_ci";
    EXPECT_EQ(db_.Number(where), id) << t;
    ++id;
  }
}

// Every row reader against a row of its table: the JSON it gives, as text.
TEST_F(DbUtils, RowReadersGiveTheirColumnsAsJson) {
  // The file length is beyond the signed 32-bit range, so a reader that goes through a 32-bit
  // integer would change it. IsRecording is stored as 1 and expected as the JSON value true, while
  // the other numbers stay numbers.
  ASSERT_TRUE(db_.Exec(
      "insert into down_file_task(ID, UserID, DevIDNO, Channel, ChannelMask, IsRecording, "
      "FilePath, FileLength, FileOffset, FileType, FileBeginTime, FileEndTime, AlarmInfo, "
      "Location, SrvID, Status, TaskType, Remark, PartialDownBeginTime) values(5, 1, '10001', 2, "
      "4, 1, '/mnt/a.264', 3221225472, 0, 2, '2024-05-01 10:00:00', '2024-05-01 10:05:00', 8, "
      "9, 10, 0, 1, 'r', '2024-05-01 10:01:00')"));
  // The negative task ID checks that the reader keeps the sign.
  ASSERT_TRUE(db_.Exec(
      "insert into down_file(DevIDNO, RecFile, Channel, FileLength, FileType, FileAttr, "
      "FileBegTime, DownSvrID, DownSvrPath, Status, Error, AlarmType, nTaskID, TaskType) "
      "values('10001', '/mnt/a.264', 2, 100, 2, 2, '2024-05-01 10:00:00', 1, '/data/a.264', 1, "
      "0, 8, -5, 3)"));
  // The stored key 3735928559 does not fit a signed 32-bit integer. Read as one it becomes
  // 3735928559 - 4294967296 = -559038737, which is what the JSON must hold. The row's TaskType is
  // not part of that JSON.
  ASSERT_TRUE(db_.Exec(
      "insert into down_file_queue(nDatetime, TaskType, nTaskID, DevIDNO, Channel, RecFile, "
      "FileTimeBegin, nStatus, nCRC) values(20240501, 3, 5, '10001', 2, '/mnt/a.264', "
      "'2024-05-01 10:00:00', 3, 3735928559)"));
  ASSERT_TRUE(db_.Exec(
      "insert into down_file_task_progress_mem(TaskID, FileLength, DownLength, ErrorCount, "
      "TimeoutCount) values(5, 3221225472, 1024, 1, 2)"));
  // The end time is left NULL on purpose, to pin down what the reader gives for it.
  ASSERT_TRUE(db_.Exec("insert into down_task(ID, IDNO, Channel, Type, Status, AlarmType, Label, "
                       "Remark, BeginTime, EndTime) values(9, '10001', 1, 2, 0, 0, 'L', 'R', "
                       "'2024-05-01 08:00:00', NULL)"));
  // All row readers share one signature, so a function pointer is enough to run them through the
  // same checks.
  struct Case {
    const char* sql;
    bool (*reader)(CDBRecdset&, Json::Value&);
    const char* json;
  } cases[] = {
      {"select * from server_info where ID=1", db_utils::ReadServerInfoRow,
       R"({"ID":1,"Area":1,"Type":7,"PortDevice":6610,"PortClient":6609,"OfflineTimeout":0,
           "SnapshotSvrPort":0,"Sid":0,"DeviceSSLEnabled":0,"PortDeviceSSL":0,
           "ClientSSLEnabled":0,"PortClientSSL":0,"Name":"Download server 1","IDNO":"D1",
           "LanIP":"127.0.0.1","IPDevice":"127.0.0.1","IPClient":"127.0.0.1",
           "PortClientOther":"","IPDevice2":"","IPClient2":"","Computer":"yard-1",
           "IPDeviceSSL":"","PortClientOtherSSL":"","SpecialService":""})"},
      {"select * from down_file_task_progress_mem", db_utils::ReadTaskProgressRow,
       R"({"TaskID":5,"FileLength":3221225472,"DownLength":1024,"ErrorCount":1,
           "TimeoutCount":2})"},
      {"select * from down_plan where ID=1", db_utils::ReadDownPlanRow,
       R"({"ID":1,"DownType":1,"DownAlarmType":0,"Time_Zone":0,"Time_Space":0,"AlarmType":0,
           "DevIDNO":"10001","Day1":"00:00:00-23:59:59","Day2":"00:00:00-23:59:59",
           "Day3":"00:00:00-23:59:59","Day4":"00:00:00-23:59:59","Day5":"00:00:00-23:59:59",
           "Day6":"00:00:00-23:59:59","Day7":"00:00:00-23:59:59"})"},
      // A NULL end time repeats the begin time: one value is read into for both.
      {"select * from down_task where ID=9", db_utils::ReadDownTaskRow,
       R"({"ID":9,"Channel":1,"Type":2,"Status":0,"AlarmType":0,"IDNO":"10001","Label":"L",
           "Remark":"R","BeginTime":"2024-05-01 08:00:00","EndTime":"2024-05-01 08:00:00"})"},
      {"select * from down_file_task where ID=5", db_utils::ReadDownFileTaskRow,
       R"({"ID":5,"SrvID":10,"UserID":1,"TaskType":1,"Status":0,"Channel":2,"ChannelMask":4,
           "FileLength":3221225472,"FileType":2,"FileOffset":0,"AlarmInfo":8,"Location":9,
           "DevIDNO":"10001","FilePath":"/mnt/a.264","Remark":"r","IsRecording":true,
           "FileBeginTime":"2024-05-01 10:00:00","FileEndTime":"2024-05-01 10:05:00",
           "PartialDownBeginTime":"2024-05-01 10:01:00"})"},
      {"select * from down_file", db_utils::ReadDownFileRow,
       R"({"Channel":2,"FileLength":100,"FileType":2,"FileAttr":2,"DownSvrID":1,"Status":1,
           "Error":0,"TaskType":3,"nTaskID":-5,"AlarmType":8,"DevIDNO":"10001",
           "RecFile":"/mnt/a.264","DownSvrPath":"/data/a.264",
           "FileBegTime":"2024-05-01 10:00:00"})"},
      // nCRC is the signed 32-bit value of the stored key.
      {"select * from down_file_queue", db_utils::ReadDownFileQueueRow,
       R"({"nDatetime":20240501,"nTaskID":5,"Channel":2,"nStatus":3,"nCRC":-559038737,
           "DevIDNO":"10001","RecFile":"/mnt/a.264","FileTimeBegin":"2024-05-01 10:00:00"})"},
  };
  for (const Case& c : cases) {
    CDBRecdset rs(nullptr);
    ASSERT_TRUE(rs.Open(c.sql)) << c.sql;
    Json::Value row;
    // A reader takes the row on which the record set stands and does not move it; stepping on is
    // left to the caller.
    ASSERT_TRUE(c.reader(rs, row)) << c.sql;
    EXPECT_EQ(row, Parse(c.json)) << c.sql << "\n" << row.toStyledString();
    EXPECT_FALSE(rs.MoveNext(1) && c.reader(rs, row));  // one row each; at the end: false
    // Past the last row a reader must return false and leave its output alone, so a caller's
    // earlier value survives. The number 5 would be lost if the reader cleared or filled it first.
    Json::Value untouched = 5;
    EXPECT_FALSE(c.reader(rs, untouched));
    EXPECT_EQ(untouched, Json::Value(5));
  }
}

// Both functions run the statement as given and add no server filter: task 2 is found although its
// device belongs to D2 and the identity is D1.
TEST_F(DbUtils, QueriesOfDownFileTasks) {
  ASSERT_TRUE(db_.Exec("insert into down_file_task(ID, DevIDNO, FilePath, TaskType) values "
                       "(1, '10001', '/a', 0), (2, '10003', '/b', 0)"));
  Json::Value row;
  EXPECT_TRUE(db_utils::QueryDownFileTask("select * from down_file_task where ID=2", row));
  EXPECT_EQ(row["DevIDNO"].asString(), "10003");
  // A missing row and a failing statement both give false, so the result alone doesn't tell them
  // apart.
  EXPECT_FALSE(db_utils::QueryDownFileTask("select * from down_file_task where ID=3", row));
  EXPECT_FALSE(db_utils::QueryDownFileTask("select * from no_such_table", row));
  Json::Value rows;
  // Extra columns of a join are picked up under other names: Name becomes VehiName and IP becomes
  // VehiIP. The size 1234.75 reads as 1234 when taken as a 64-bit integer.
  EXPECT_TRUE(db_utils::QueryDownFileTasks(
      "select t.*, a.Name, '10.0.0.9' as IP, 1234.75 as PartialDownSize from down_file_task t "
      "join account a on a.account=t.DevIDNO order by t.ID",
      rows));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["VehiName"].asString(), "Bus 7");
  EXPECT_EQ(rows[1]["VehiName"].asString(), "Van 3");
  EXPECT_EQ(rows[0]["VehiIP"].asString(), "10.0.0.9");
  EXPECT_EQ(rows[0]["PartialDownSize"].asInt64(), 1234);
  Json::Value none;
  // As with the single row, an empty result counts as false.
  EXPECT_FALSE(db_utils::QueryDownFileTasks("select * from down_file_task where ID<0", none));
}

// The pool is process-wide state. The test clears it first, so that a pool set earlier can't hide
// the null result, and clears it again at the end, because the pool belongs to db_ and goes away
// with the fixture.
TEST_F(DbUtils, LogWriterNeedsTheMainPool) {
  DownSvrUtils::SetMainDBPool(nullptr);
  EXPECT_EQ(DownSvrUtils::OpenDBLogWriter(1), nullptr);
  DownSvrUtils::SetMainDBPool(db_.pool());
  TW_HLOG writer = DownSvrUtils::OpenDBLogWriter(1);
  ASSERT_NE(writer, nullptr);
  EXPECT_TRUE(db_utils::ExecSQL(writer, "delete from user_info where ID=2"));
  // The count is taken after the close, when the delete has been carried out: of the two demo
  // users one remains.
  EXPECT_EQ(TABLEWELL_CloseLog(writer), TW_OK);
  EXPECT_EQ(db_.Number("select count(*) from user_info"), 1);
  DownSvrUtils::SetMainDBPool(nullptr);
}

}  // namespace
