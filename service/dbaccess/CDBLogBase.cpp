/*
 * Builds the SQL text of user-log and server-log entries in one of two dialects and hands it to
 * tablewell log writers. The Add functions turn null texts into empty ones, ask for the database
 * type, let a Make function build the statement and pass it to a writer. The three writers are
 * process-wide and created on first request. Creating one does not open it: OpenLog must run
 * before it holds a handle.
 */
#include "service/dbaccess/CDBLogBase.h"

#include <cinttypes>
#include <cstring>

#include "foundation/TextTimeFuncs.h"
#include "foundation/xStringUtils.h"
#include "platform/win/WinTime.h"
#include "service/core/DownSvrUtils.h"

int CDBLogBase::OpenLog() {
  // The result is 1 even when no handle was obtained; GetHandle tells whether the writer is open.
  if (!m_hLog) m_hLog = TABLEWELL_OpenLog(0, 0);
  return 1;
}

int CDBLogBase::CloseLog() {
  // Clearing the handle lets CloseLog run again without closing twice, as happens when the
  // destructor follows an explicit close.
  if (m_hLog) {
    TABLEWELL_CloseLog(m_hLog);
    m_hLog = nullptr;
  }
  return 1;
}

// There is no check for an open writer: before OpenLog the call goes out with a null handle.
int CDBLogBase::WriteLog(const char* sql) { return TABLEWELL_WriteLog(m_hLog, sql, 0); }

namespace {

CDBLogBase* g_userLog = nullptr;
CDBLogBase* g_serverLog = nullptr;
CDBLogBase* g_sqlLog = nullptr;

// The reference stores the new writer in the caller's global, so later calls get the same object
// until DeleteWriter.
CDBLogBase* GetWriter(CDBLogBase*& writer) {
  if (!writer) writer = new CDBLogBase;
  return writer;
}

void DeleteWriter(CDBLogBase*& writer) {
  // Deleting a null pointer does nothing, so this may run when no writer was created. The null set
  // afterwards makes the next request create a new, unopened writer.
  delete writer;
  writer = nullptr;
}

// A string literal of the dialect: MySQL with backslash escapes on, SQL Server with the
// quote doubled. The text ends at its first NUL.
std::string Literal(int dbType, const std::string& text) {
  const std::string cut(text.c_str());
  if (dbType == 1) return "'" + DownSvrUtils::EscapeSqlString(cut) + "'";
  std::string out = "'";
  for (char c : cut) {
    // For SQL Server, O'Neil becomes 'O''Neil', while a backslash passes unchanged because it is
    // no escape there.
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::string TimeLiteral(int dbType, const SYSTEMTIME* time) {
  // Declared outside the if because time may point at it until the return.
  SYSTEMTIME now;
  if (!time) {
    GetLocalTime(&now);
    time = &now;
  }
  return Literal(dbType, SysTimeToString(*time).c_str());
}

// A std::string cannot be built from a null pointer, so a missing text is logged as ''.
std::string Text(const char* text) { return text ? text : ""; }

std::string UserLogArgs(int dbType, int userId, int mainType, int subType,
                        const std::string& devIdno, const UserLogParams& p,
                        const SYSTEMTIME* time) {
  // MySQL takes the arguments by position, so their order must match the procedure's parameter
  // list; the SQL Server form below names them. The placeholders carry no quotes because Literal
  // adds them.
  if (dbType == 1)
    return xFormatA("%d, %d, %d, %s, %s, %s, %s, %s, %s", userId, mainType, subType,
                    Literal(1, devIdno).c_str(), Literal(1, p.p1).c_str(),
                    Literal(1, p.p2).c_str(), Literal(1, p.p3).c_str(),
                    Literal(1, p.p4).c_str(), TimeLiteral(1, time).c_str());
  return xFormatA(
      "@P_UsrID=%d, @P_MainType=%d, @P_SubType=%d, @P_DevIDNO=%s, @P_Param1=%s, @P_Param2=%s, "
      "@P_Param3=%s, @P_Param4=%s, @P_DTime=%s",
      userId, mainType, subType, Literal(dbType, devIdno).c_str(), Literal(dbType, p.p1).c_str(),
      Literal(dbType, p.p2).c_str(), Literal(dbType, p.p3).c_str(),
      Literal(dbType, p.p4).c_str(), TimeLiteral(dbType, time).c_str());
}

// Numbers travel as text, so 7 reaches the statement as '7' and both kinds of entry share one
// builder.
UserLogParams IntParams(int p1, int p2, int p3, int p4) {
  return {std::to_string(p1), std::to_string(p2), std::to_string(p3), std::to_string(p4)};
}

UserLogParams TextParams(const char* p1, const char* p2, const char* p3, const char* p4) {
  return {Text(p1), Text(p2), Text(p3), Text(p4)};
}

}  // namespace

// The global keeps ownership: callers must not delete the pointer, and it dangles once
// DeleteUserLogWriter has run.
CDBLogBase* GetUserLogWriter() { return GetWriter(g_userLog); }
void DeleteUserLogWriter() { DeleteWriter(g_userLog); }
CDBLogBase* GetServerLogWriter() { return GetWriter(g_serverLog); }
void DeleteServerLogWriter() { DeleteWriter(g_serverLog); }
CDBLogBase* GetSqlLogWriter() { return GetWriter(g_sqlLog); }
void DeleteSqlLogWriter() { DeleteWriter(g_sqlLog); }

std::string MakeUserLogSql(int dbType, int userId, int mainType, int subType,
                           const std::string& devIdno, const UserLogParams& params,
                           const SYSTEMTIME* time) {
  const std::string args =
      UserLogArgs(dbType, userId, mainType, subType, devIdno, params, time);
  return dbType == 1 ? "CALL Proc_UsrLog_Add(" + args + ")" : "EXEC Proc_UsrLog_Add " + args;
}

std::string MakeUserLogExSql(int dbType, int userId, int mainType, int subType,
                             const std::string& devIdno, const UserLogParams& params,
                             const SYSTEMTIME* time, const SYSTEMTIME* finishTime,
                             int64_t bytesUsed) {
  const std::string args =
      UserLogArgs(dbType, userId, mainType, subType, devIdno, params, time);
  // A null finish time reads the clock separately from a null entry time, so the two need not be
  // equal.
  const std::string finish = TimeLiteral(dbType, finishTime);
  // The extended call appends three arguments to the ordinary ones; the fixed 1 stands in the
  // place of @P_IsFinished.
  if (dbType == 1)
    return xFormatA("CALL Proc_UsrLog_Add_Ex(%s, %s, 1, %" PRId64 ")", args.c_str(),
                    finish.c_str(), bytesUsed);
  return xFormatA("EXEC Proc_UsrLog_Add_Ex %s, @P_FinishTime=%s, @P_IsFinished=1, "
                  "@P_BytesUsed=%" PRId64,
                  args.c_str(), finish.c_str(), bytesUsed);
}

std::string MakeServerLogSql(int dbType, int serverId, int action, const std::string& content) {
  // Both dialects share this insert and differ just in the literal. No time column is given.
  return xFormatA("insert into server_log (SvrID, Action, Content) values (%d, %d, %s)",
                  serverId, action, Literal(dbType, content).c_str());
}

void AddUserLog(int userId, int mainType, int subType, const char* devIdno, const char* p1,
                const char* p2, const char* p3, const char* p4, const SYSTEMTIME* time) {
  // The statement is a temporary that lives until WriteLog returns. The result is dropped, so the
  // caller does not learn of a refused write.
  GetUserLogWriter()->WriteLog(MakeUserLogSql(TABLEWELL_GetDBType(), userId, mainType, subType,
                                              Text(devIdno), TextParams(p1, p2, p3, p4), time)
                                   .c_str());
}

void AddUserLogInt(int userId, int mainType, int subType, const char* devIdno, int p1, int p2,
                   int p3, int p4, const SYSTEMTIME* time) {
  GetUserLogWriter()->WriteLog(MakeUserLogSql(TABLEWELL_GetDBType(), userId, mainType, subType,
                                              Text(devIdno), IntParams(p1, p2, p3, p4), time)
                                   .c_str());
}

void AddUserLogEx(int userId, int mainType, int subType, const char* devIdno, const char* p1,
                  const char* p2, const char* p3, const char* p4, const SYSTEMTIME* time,
                  const SYSTEMTIME* finishTime, int64_t bytesUsed) {
  GetUserLogWriter()->WriteLog(MakeUserLogExSql(TABLEWELL_GetDBType(), userId, mainType,
                                                subType, Text(devIdno),
                                                TextParams(p1, p2, p3, p4), time, finishTime,
                                                bytesUsed)
                                   .c_str());
}

void AddUserLogExInt(int userId, int mainType, int subType, const char* devIdno, int p1, int p2,
                     int p3, int p4, const SYSTEMTIME* time, const SYSTEMTIME* finishTime,
                     int64_t bytesUsed) {
  GetUserLogWriter()->WriteLog(MakeUserLogExSql(TABLEWELL_GetDBType(), userId, mainType,
                                                subType, Text(devIdno), IntParams(p1, p2, p3, p4),
                                                time, finishTime, bytesUsed)
                                   .c_str());
}

void AddServerLog(int serverId, int action, const char* content) {
  GetServerLogWriter()->WriteLog(
      MakeServerLogSql(TABLEWELL_GetDBType(), serverId, action, Text(content)).c_str());
}

// Passes the pointer on as it is; unlike in the Add functions, null is not replaced by an empty
// text.
void WriteSqlLog(const char* sql) { GetSqlLogWriter()->WriteLog(sql); }
