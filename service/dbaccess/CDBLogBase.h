// Statement writers of the database log: each wraps one tablewell writer, which runs its
// statements in order on its own thread. Only the user log is opened in this service.
#pragma once

#include <cstdint>
#include <string>

#include "platform/tablewell/tablewell.h"
#include "platform/win/WinTypes.h"

class CDBLogBase {
 public:
  CDBLogBase() = default;
  CDBLogBase(const CDBLogBase&) = delete;
  CDBLogBase& operator=(const CDBLogBase&) = delete;
  virtual ~CDBLogBase() { CloseLog(); }

  // Opens the writer on the default pool; an open writer is kept, so a second open leaks
  // nothing. Returns 1.
  int OpenLog();
  int CloseLog();
  int WriteLog(const char* sql);
  TW_HLOG GetHandle() const { return m_hLog; }

 private:
  TW_HLOG m_hLog = nullptr;
};

CDBLogBase* GetUserLogWriter();
void DeleteUserLogWriter();
CDBLogBase* GetServerLogWriter();
void DeleteServerLogWriter();
CDBLogBase* GetSqlLogWriter();
void DeleteSqlLogWriter();

// The four parameter texts of a user-log entry.
struct UserLogParams {
  std::string p1, p2, p3, p4;
};

// Statements in the dialect of dbType (1 MySQL, else SQL Server). A text ends at its first
// NUL, as the C texts it stands for; a null time is now.
std::string MakeUserLogSql(int dbType, int userId, int mainType, int subType,
                           const std::string& devIdno, const UserLogParams& params,
                           const SYSTEMTIME* time);
std::string MakeUserLogExSql(int dbType, int userId, int mainType, int subType,
                             const std::string& devIdno, const UserLogParams& params,
                             const SYSTEMTIME* time, const SYSTEMTIME* finishTime,
                             int64_t bytesUsed);
std::string MakeServerLogSql(int dbType, int serverId, int action, const std::string& content);

// Hand the statement to the user-log writer (server log: the server-log writer).
void AddUserLog(int userId, int mainType, int subType, const char* devIdno, const char* p1,
                const char* p2, const char* p3, const char* p4, const SYSTEMTIME* time);
void AddUserLogInt(int userId, int mainType, int subType, const char* devIdno, int p1, int p2,
                   int p3, int p4, const SYSTEMTIME* time);
void AddUserLogEx(int userId, int mainType, int subType, const char* devIdno, const char* p1,
                  const char* p2, const char* p3, const char* p4, const SYSTEMTIME* time,
                  const SYSTEMTIME* finishTime, int64_t bytesUsed);
void AddUserLogExInt(int userId, int mainType, int subType, const char* devIdno, int p1, int p2,
                     int p3, int p4, const SYSTEMTIME* time, const SYSTEMTIME* finishTime,
                     int64_t bytesUsed);
void AddServerLog(int serverId, int action, const char* content);
void WriteSqlLog(const char* sql);
