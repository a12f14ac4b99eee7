/*
 * Pins the exact statement text the user log builders return, without running it on a database.
 * The first argument picks the dialect: 1 gives a CALL with positional arguments and backslash
 * escapes, 2 gives an EXEC with named parameters and doubled quotes. Expected strings are compared
 * whole, so a change of argument order, spacing or escaping fails here.
 */
#include <gtest/gtest.h>

#include "service/dbaccess/CDBLogBase.h"

namespace {

SYSTEMTIME Time(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s) {
  SYSTEMTIME t{};
  t.wYear = y;
  t.wMonth = mo;
  t.wDay = d;
  t.wHour = h;
  t.wMinute = mi;
  t.wSecond = s;
  return t;
}

TEST(UserLogSql, BothDialectsKeepQuotesBackslashesAndNulsInsideTheirLiterals) {
  const SYSTEMTIME t = Time(2026, 12, 19, 8, 5, 9);
  // The explicit length 8 keeps the NUL and "here" in the string. Both dialects are expected to
  // end that value at the NUL, as 'cut'.
  const UserLogParams p{"it's", "a\\", std::string("cut\0here", 8), "\"q\""};
  EXPECT_EQ(
      "CALL Proc_UsrLog_Add(7, 3, 6, 'dev\\'1', 'it\\'s', 'a\\\\', 'cut', '\\\"q\\\"', "
      "'2026-12-19 08:05:09')",
      MakeUserLogSql(1, 7, 3, 6, "dev'1", p, &t));
  EXPECT_EQ(
      "EXEC Proc_UsrLog_Add @P_UsrID=7, @P_MainType=3, @P_SubType=6, @P_DevIDNO='dev''1', "
      "@P_Param1='it''s', @P_Param2='a\\', @P_Param3='cut', @P_Param4='\"q\"', "
      "@P_DTime='2026-12-19 08:05:09'",
      MakeUserLogSql(2, 7, 3, 6, "dev'1", p, &t));
}

TEST(UserLogSql, ExFormsAddFinishTimeFlagAndBytes) {
  const SYSTEMTIME t = Time(2026, 1, 2, 3, 4, 5);
  const SYSTEMTIME zero{};  // a zero date is written as 1970-01-01
  const UserLogParams p{"1", "2", "3", "4"};
  // 5000000000 is above the 32-bit range, so the byte count has to stay 64-bit up to the text.
  EXPECT_EQ(
      "CALL Proc_UsrLog_Add_Ex(1, 3, 12, 'd', '1', '2', '3', '4', '2026-01-02 03:04:05', "
      "'1970-01-01 00:00:00', 1, 5000000000)",
      MakeUserLogExSql(1, 1, 3, 12, "d", p, &t, &zero, 5000000000LL));
  EXPECT_EQ(
      "EXEC Proc_UsrLog_Add_Ex @P_UsrID=1, @P_MainType=3, @P_SubType=12, @P_DevIDNO='d', "
      "@P_Param1='1', @P_Param2='2', @P_Param3='3', @P_Param4='4', @P_DTime='2026-01-02 03:04:05', "
      "@P_FinishTime='1970-01-01 00:00:00', @P_IsFinished=1, @P_BytesUsed=5000000000",
      MakeUserLogExSql(2, 1, 3, 12, "d", p, &t, &zero, 5000000000LL));
}

TEST(UserLogSql, NullTimeIsNowAndServerLogEscapesItsContent) {
  const std::string sql = MakeUserLogSql(1, 1, 3, 6, "d", {}, nullptr);
  EXPECT_EQ(sql.find("'1970"), std::string::npos);
  // The current time can't be compared as text, but its zero-padded form has a fixed width, so the
  // lengths must match.
  EXPECT_EQ(sql.size(), std::string("CALL Proc_UsrLog_Add(1, 3, 6, 'd', '', '', '', '', '2026-12-19 08:05:09')").size());
  EXPECT_EQ("insert into server_log (SvrID, Action, Content) values (2, 9, 'x\\'; drop table t; --')",
            MakeServerLogSql(1, 2, 9, "x'; drop table t; --"));
  EXPECT_EQ("insert into server_log (SvrID, Action, Content) values (2, 9, 'x''')",
            MakeServerLogSql(2, 2, 9, "x'"));
}

}  // namespace
