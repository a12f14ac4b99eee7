// label: db
// fixtures: mariadb
// link: testdb
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "db/TestDatabase.h"
#include "service/dbaccess/CDBLogBase.h"

namespace {

// Sends entries through the queued writer and reads them back from user_log. The writer is shared
// by the AddUserLog calls, so it is opened before them and deleted last.
TEST(UserLogWriter, EntriesReachTheProcedureUnchangedAndAReopenKeepsTheWriter) {
  testdb::TestDatabase db(false);
  ASSERT_TRUE(db.ok());
  CDBLogBase* writer = GetUserLogWriter();
  writer->OpenLog();
  const TW_HLOG first = writer->GetHandle();
  ASSERT_NE(nullptr, first);
  writer->OpenLog();  // a second start of the handler
  EXPECT_EQ(first, writer->GetHandle());

  SYSTEMTIME t{};
  t.wYear = 2026;
  t.wMonth = 12;
  t.wDay = 19;
  t.wHour = 6;
  AddUserLog(7, 3, 6, "dev'1\\", "it's", "a\\'b", "", "\"", &t);
  // Integer parameters are stored as decimal text, so -2 reads back as "-2".
  AddUserLogInt(8, 3, 12, "dev2", 1, -2, 3, 4, nullptr);
  AddUserLogEx(9, 3, 6, "dev3", "p", "", "", "", &t, &t, 5000000000LL);
  // The selects must come after this call, since entries may still be queued until then. It also
  // clears the handle.
  writer->CloseLog();  // runs what is queued
  EXPECT_EQ(nullptr, writer->GetHandle());
  EXPECT_EQ("dev'1\\|it's|a\\'b|\"|2026-12-19 06:00:00",
            db.Scalar("select concat(DevIDNO,'|',Param1,'|',Param2,'|',Param4,'|',DTime) from user_log "
                      "where UsrID=7"));
  EXPECT_EQ("12|1|-2", db.Scalar("select concat(SubType,'|',Param1,'|',Param2) from user_log where UsrID=8"));
  // Passing a finish time through AddUserLogEx leaves IsFinished at 1.
  EXPECT_EQ("5000000000|1", db.Scalar("select concat(BytesUsed,'|',IsFinished) from user_log where UsrID=9"));
  DeleteUserLogWriter();
}

}  // namespace
